#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Session.h"
#include "engine/TorrentView.h"

namespace zelvora::test {

// A TorrentView that writes down everything the torrent shows and answers its questions by a
// policy the test sets. Used on the user-interface thread only, like every view.
class RecordingView : public TorrentView {
  public:
    struct Cell {
        Rgb color0;
        Rgb color1;
        float fraction = 0.0F;
        BlockMode mode = BlockMode::Solid;
        int colorChanges = 0;  // SetBlockColors calls on this cell
    };

    // --- Answers ---
    // Yes/No questions: `answer` decides when set, else `answerYes`.
    bool answerYes = true;
    std::function<bool(const std::string& question)> answer;
    // What the folder chooser and the save dialog return (nothing = the user cancels).
    std::optional<std::string> folderChoice;
    std::optional<std::string> saveChoice;

    // --- What was shown ---
    std::map<int, std::string> rowCells;     // latest text per column
    std::vector<std::string> statusHistory;  // every status text, in order
    std::vector<int> icons;                  // every row icon, in order
    std::vector<int> tiles;                  // every progress tile, in order
    uint64_t progressRange = 0;
    uint64_t progressPosition = 0;
    std::vector<uint64_t> progressPositions;
    bool animationStarted = false;
    int placeCount = 0;

    std::string title;
    std::vector<std::string> trackersInUse;                    // every SetTrackerInUse, in order
    std::optional<std::pair<uint32_t, uint32_t>> swarmCounts;  // seeders, leechers
    std::vector<std::pair<std::string, std::string>> details;
    std::string finishCommandText;
    std::optional<bool> prioritiesCommandEnabled;
    std::optional<double> trayPercent;

    uint32_t blockCount = 0;
    std::vector<std::pair<uint32_t, std::string>> blockLabels;
    std::vector<Cell> cells;

    std::vector<const Client*> peerRowOrder;  // rows in the order added (removed rows leave)
    std::map<const Client*, PeerRow> peerRows;
    int peerSorts = 0;

    std::vector<std::string> errors;
    std::vector<std::string> questions;
    std::vector<std::string> folderTitles;
    std::vector<std::string> saveSuggestions;
    int bringToFrontCount = 0;

    std::string Status() const;
    int Icon() const { return icons.empty() ? -1 : icons.back(); }
    int Tile() const { return tiles.empty() ? -1 : tiles.back(); }
    // The value of the first details row with this label; empty when there is none.
    std::string Detail(const std::string& label) const;
    std::vector<std::string> DetailLabels() const;

    // TorrentView
    void SetRowCell(int column, const std::string& text) override;
    void SetRowIcon(int icon) override { icons.push_back(icon); }
    void SetProgressRange(uint64_t maximum) override { progressRange = maximum; }
    void SetProgressPosition(uint64_t position) override;
    void SetProgressTile(int tile) override { tiles.push_back(tile); }
    void StartProgressAnimation() override { animationStarted = true; }
    void PlaceProgressBar() override { ++placeCount; }
    void SetTitle(const std::string& text) override { title = text; }
    void AddDetailsRow(const std::string& label, const std::string& value) override;
    void SetTrackerInUse(const std::string& url) override { trackersInUse.push_back(url); }
    void SetSwarmCounts(uint32_t seeders, uint32_t leechers) override {
        swarmCounts = std::make_pair(seeders, leechers);
    }
    void SetFinishCommandText(const std::string& text) override { finishCommandText = text; }
    void EnablePrioritiesCommand(bool enabled) override { prioritiesCommandEnabled = enabled; }
    void UpdateTray(double percent) override { trayPercent = percent; }
    void SetBlockCount(uint32_t count) override;
    void AddBlockLabel(uint32_t cell, const std::string& text) override;
    void SetBlockColors(uint32_t cell, Rgb color0, Rgb color1) override;
    void SetBlockFraction(uint32_t cell, float fraction) override;
    void SetBlockMode(uint32_t cell, BlockMode mode) override;
    void AddPeerRow(const Client* client, const std::string& address) override;
    void RemovePeerRow(const Client* client) override;
    void SetPeerRow(const Client* client, const PeerRow& row) override;
    void SortPeerRows() override { ++peerSorts; }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    bool AskYesNo(const std::string& text) override;
    std::optional<std::string> ChooseFolder(const std::string& titleText) override;
    std::optional<std::string> ChooseSaveFile(const std::string& suggestedName) override;
    void BringToFront() override { ++bringToFrontCount; }
};

// A SessionView that hands out views recording into RecordingViews it keeps for its own
// lifetime, so a test can still read what a torrent showed after the torrent (and the view the
// session held) is gone, e.g. the error of a failed load.
class RecordingSessionView : public SessionView {
  public:
    // Called on every new recording before the torrent uses it (answers, choices).
    std::function<void(RecordingView&)> configure;

    std::vector<Torrent*> added;
    std::vector<Torrent*> removed;
    int sorts = 0;
    std::vector<std::pair<int32_t, int32_t>> graphSamples;
    std::pair<std::string, std::string> totals;
    std::vector<std::string> listenErrors;

    // The recording of the view handed out last; Recording(0) is the first one.
    RecordingView& Last();
    RecordingView& Recording(std::size_t index) { return *recordings_.at(index); }
    std::size_t RecordingCount() const { return recordings_.size(); }

    std::unique_ptr<TorrentView> CreateTorrentView() override;
    void OnTorrentAdded(Torrent& torrent) override { added.push_back(&torrent); }
    void OnTorrentRemoved(Torrent& torrent) override { removed.push_back(&torrent); }
    void SortTorrentRows() override { ++sorts; }
    void AddGraphSample(int32_t down, int32_t up) override { graphSamples.emplace_back(down, up); }
    void SetTotals(const std::string& current, const std::string& average) override {
        totals = {current, average};
    }
    void ShowListenError(const std::string& text) override { listenErrors.push_back(text); }

  private:
    std::vector<std::unique_ptr<RecordingView>> recordings_;
};

}  // namespace zelvora::test
