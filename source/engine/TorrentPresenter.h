#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/PeerStatus.h"
#include "engine/TorrentStatus.h"
#include "engine/TorrentView.h"

namespace zelvora {

// Turns a torrent's state into what its view shows: the status, statistics and detail texts,
// the row icon and progress tile, the block map colours. Every text and colour the torrent
// shows is made here; the torrent only says what happened. User-interface thread only, like the
// view (the static error makers excepted).
class TorrentPresenter {
  public:
    // What decides the row's icon and tile besides the bytes done.
    struct ProgressFacts {
        const std::string* writeFailure = nullptr;  // status text of a failed write, if any
        const std::string* readFailure = nullptr;   // of the last failed read for a peer, if any
        bool someMissingUnavailable = false;        // a missing piece no connected peer has
        bool incomingPeer = false;                  // a peer that connected to us
    };

    explicit TorrentPresenter(TorrentView& view) : view_(view) {}

    // The errors with their status texts.
    static TorrentError Aborted();
    static TorrentError OpenFailed(const std::string& path);
    static TorrentError WriteFailed(const std::string& path, int error);
    static TorrentError ReadFailed(const std::string& path, int error);
    static TorrentError TrackerFailed(const std::string& reason);

    // The messages and questions of loading and preparing the files.
    static std::string CannotOpenMessage(const std::string& path);
    static std::string LoadRefusedMessage(const std::string& path, const std::string& reason);
    static std::string AlreadyLoadedMessage(const std::string& path);
    static std::string ChooseFolderPrompt();
    static std::string SizeQuestion(const std::string& name);
    static std::string DiskFullMessage(const std::string& name);
    // `during` says what was being done: AllocatingFailure() or ResizingFailure().
    static std::string GoOnAfterErrorQuestion(const char* during, int error);
    static const char* AllocatingFailure();
    static const char* ResizingFailure();

    // A peer's row in the peer list; every cell but the first two is "-" until the handshake.
    static PeerRow PeerRowOf(const PeerStatus& peer);
    static std::string PeerActivityText(PeerActivity activity);

    // The status text of an activity; `percent` for Checking and Downloading.
    static std::string ActivityText(TorrentActivity activity, double percent = 0.0);

    // --- Row ---
    void ShowCreated();
    void ShowName(const std::string& name);
    void ShowActivity(TorrentActivity activity, double percent = 0.0);
    void ShowError(const TorrentError& error);
    // An announce failed: the reason stays in sight until one is accepted.
    void ShowTrackerFailure(const TorrentError& error);
    void ClearTrackerFailure();
    // The check found every piece complete.
    void ShowCheckComplete();
    void ShowCheckStart(uint32_t pieceCount);
    void ShowPieceChecked(uint32_t piece, bool good, double percent);
    // Status, icon and (with `withTile`) tile from the bytes done; what the status shows.
    TorrentActivity ShowProgress(const TorrentStatus& status, const ProgressFacts& facts,
                                 bool withTile);
    void ShowProgressBar(const TorrentStatus& status);
    // The statistics cells: rates, seeds, peers, availability, time left, totals.
    void ShowStatistics(const TorrentStatus& status);
    void ShowPaused();
    void ShowSeeding();

    // --- Status window ---
    // The details rows of a multi-file torrent: its folder, then each file from 0.
    void ShowFolderDetails(const std::string& folderName);
    void ShowFileDetails(int number, const std::string& path, uint64_t length);
    void ShowSingleFileDetails(const std::string& name, uint64_t size);
    // `tracker` is the one in use; the tiers are listed only when there is more than one tracker.
    void ShowCommonDetails(const std::string& tracker,
                           const std::vector<std::vector<std::string>>& tiers,
                           const std::string& infoHashHex, uint32_t pieceLength,
                           uint32_t pieceCount);

    // --- Block map ---
    // A missing or complete piece, shaded by how many peers have it.
    void DrawPieceCell(uint32_t piece, bool missing, uint32_t availability, uint32_t peak);
    void DrawPartialCell(uint32_t piece);
    void DrawBlockFraction(uint32_t piece, float received);
    void DrawMissingCell(uint32_t piece);

    // "N (size)" as the details rows give sizes.
    static std::string SizeText(uint64_t bytes);

  private:
    TorrentView& view_;
};

}  // namespace zelvora
