#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvora {

class Client;

// Cell shading of the block map.
enum class BlockMode : uint8_t { Solid = 0, Blend = 1, Bar = 2 };

// A 24-bit colour as (red, green, blue).
struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Columns of the main list written by the torrent.
enum RowColumn : int {
    kColumnName = 0,
    kColumnProgress = 1,
    kColumnStatus = 2,
    kColumnDownRate = 3,
    kColumnUpRate = 4,
    kColumnSeeds = 5,
    kColumnPeers = 6,
    kColumnAvailability = 7,
    kColumnTimeLeft = 8,
    kColumnDownloaded = 9,
    kColumnUploaded = 10,
};
// The main list has exactly the columns the torrent writes.
inline constexpr int kRowColumnCount = kColumnUploaded + 1;
// Columns of a status window's peer list; a PeerRow has one text for each.
inline constexpr int kPeerColumnCount = 12;

// Progress bar tiles and row icons.
enum ProgressTile : int {
    kTileComplete = 142,
    kTileCreated = 143,
    kTileIncoming = 144,
    kTileProblem = 145,
    kTileDownloading = 158,
};
enum RowIcon : int {
    kIconCreated = 0,
    kIconIncoming = 1,
    kIconComplete = 2,
    kIconProblem = 3,
    kIconDownloading = 4,
    kIconPaused = 5,
};

// One row of the peer list: the twelve texts plus the numbers the list sorts by.
struct PeerRow {
    std::array<std::string, kPeerColumnCount> texts;
    int32_t downloadRate = 0;
    int32_t uploadRate = 0;
    uint64_t downloaded = 0;
    uint64_t uploaded = 0;
};

// Everything a torrent shows or asks: its row in the main list (name, status, icon, progress
// bar, statistics), its status window (title, details, block map, peer list, menu texts, tray
// icon) and the questions that need the user's decision. The torrent calls it on the
// user-interface thread only; calls made for a worker thread are queued there first.
class TorrentView {
  public:
    virtual ~TorrentView() = default;

    // Row of the main list.
    virtual void SetRowCell(int column, const std::string& text) = 0;
    virtual void SetRowIcon(int icon) = 0;
    virtual void SetProgressRange(uint64_t maximum) = 0;
    virtual void SetProgressPosition(uint64_t position) = 0;
    virtual void SetProgressTile(int tile) = 0;
    virtual void StartProgressAnimation() = 0;
    virtual void PlaceProgressBar() = 0;

    // Status window.
    virtual void SetTitle(const std::string& title) = 0;
    virtual void AddDetailsRow(const std::string& label, const std::string& value) = 0;
    virtual void SetFinishCommandText(const std::string& text) = 0;
    virtual void EnablePrioritiesCommand(bool enabled) = 0;
    virtual void UpdateTray(double percent) = 0;
    // The last announce failed with `text` (the status text "Fallo Tracker: ..."), or, when
    // `text` is empty, the last announce was accepted. A view that keeps the reason in sight
    // until then overrides this; the status text alone is replaced at the next refresh.
    virtual void SetTrackerFailure(const std::string& text) { static_cast<void>(text); }
    // Another tracker of the torrent's list answered and is now the one in use.
    virtual void SetTrackerInUse(const std::string& url) { static_cast<void>(url); }
    // The swarm as the tracker counts it (a scrape).
    virtual void SetSwarmCounts(uint32_t seeders, uint32_t leechers) {
        static_cast<void>(seeders);
        static_cast<void>(leechers);
    }

    // Block map.
    virtual void SetBlockCount(uint32_t count) = 0;
    virtual void AddBlockLabel(uint32_t cell, const std::string& text) = 0;
    virtual void SetBlockColors(uint32_t cell, Rgb color0, Rgb color1) = 0;
    virtual void SetBlockFraction(uint32_t cell, float fraction) = 0;
    virtual void SetBlockMode(uint32_t cell, BlockMode mode) = 0;

    // Peer list: one row per started connection, identified by its Client.
    virtual void AddPeerRow(const Client* client, const std::string& address) = 0;
    virtual void RemovePeerRow(const Client* client) = 0;
    virtual void SetPeerRow(const Client* client, const PeerRow& row) = 0;
    virtual void SortPeerRows() = 0;

    // Questions and messages. ShowError: box "Error" with an error icon. AskYesNo: box "Aviso"
    // with a warning icon and Yes/No. Choosers return nothing when the user cancels.
    virtual void ShowError(const std::string& text) = 0;
    virtual bool AskYesNo(const std::string& text) = 0;
    virtual std::optional<std::string> ChooseFolder(const std::string& title) = 0;
    virtual std::optional<std::string> ChooseSaveFile(const std::string& suggestedName) = 0;
    virtual void BringToFront() = 0;
};

}  // namespace zelvora
