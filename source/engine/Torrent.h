#pragma once

#include <QObject>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "core/Lexicon.h"
#include "core/Tracked.h"
#include "engine/AnnounceList.h"
#include "engine/FileCheck.h"
#include "engine/Metainfo.h"
#include "engine/PeerBlame.h"
#include "engine/PieceBook.h"
#include "engine/PieceGeometry.h"
#include "engine/PiecePicker.h"
#include "engine/Storage.h"
#include "engine/TorrentPresenter.h"
#include "engine/TorrentStatus.h"
#include "engine/TorrentView.h"
#include "engine/WorkerQueue.h"

namespace zelvora {

class AnnounceRequest;
class Client;
class DataSocket;
class FileSystem;
class Session;

using PeerId = std::array<uint8_t, 20>;

// One loaded torrent: description, files, pieces, peers and counters, driven on the
// user-interface thread by its timers and its peers' sockets. Worker threads (the check thread
// and the announce threads) reach the view only through calls queued to this object's thread.
class Torrent : public QObject, private PieceBook::Host, private FileCheck::Host {
    Q_OBJECT
  public:
    Torrent(Session& session, TorrentView& view);
    ~Torrent() override;  // stops and joins the workers, destroys every peer; never deletes data

    // --- Loading ---
    bool Load(const std::string& path, bool externalOrigin, bool quiet);

    // --- Identity and description ---
    const InfoHash& GetInfoHash() const { return infoHash_; }
    const PeerId& GetPeerId() const { return peerId_; }
    const std::string& GetName() const { return name_; }
    const std::string& GetDestination() const { return destination_; }
    bool IsMultiFile() const { return info_.IsMultiFile(); }
    const std::vector<TorrentFile>& GetFiles() const { return storage_.GetFiles(); }
    const Storage& GetStorage() const { return storage_; }
    const Lexicon& GetMetainfo() const { return metainfo_; }
    TorrentMode GetMode() const { return mode_.load(); }

    // --- State for front ends (user-interface thread) ---
    TorrentStatus Status() const;
    // Receives the torrent's events; nullptr for none. Must outlive the torrent or be unset.
    void SetObserver(TorrentObserver* observer) { observer_ = observer; }

    // --- Geometry ---
    const PieceGeometry& GetGeometry() const { return info_.GetGeometry(); }
    uint32_t GetPieceCount() const { return GetGeometry().PieceCount(); }
    uint64_t GetTotalSize() const { return GetGeometry().TotalSize(); }
    uint32_t GetBlocksPerPiece() const { return GetGeometry().BlocksPerPiece(); }
    uint32_t GetPieceLength(uint32_t piece) const { return GetGeometry().PieceLength(piece); }
    uint32_t GetBlockCount(uint32_t piece) const { return GetGeometry().BlockCount(piece); }
    uint32_t GetBlockLength(uint32_t piece, uint32_t block) const {
        return GetGeometry().BlockLength(piece, block);
    }

    // --- Storage ---
    // False when not every byte could be read; `fault`, when given, then says where and why.
    bool ReadData(uint8_t* buffer, uint32_t piece, uint32_t offset, uint32_t length,
                  StorageFault* fault = nullptr);
    // A block for a peer could not be read: from now on the torrent's row names the file and
    // the reason instead of its progress, so that the fault does not pass unseen.
    void ReportReadFailure(const StorageFault& fault);
    // False when not every byte reached the disk; the torrent then stops asking for data.
    bool WriteData(const uint8_t* buffer, uint32_t piece, uint32_t offset, uint32_t length);
    // False once a write failed: no block is requested any more.
    bool AcceptsData() const { return storageFailure_.empty(); }
    // The status text naming the file that could not be written and why; empty while none.
    const std::string& GetStorageFailure() const { return storageFailure_; }
    bool AllocateFile(const std::string& path, uint64_t length, uint64_t offset);
    bool ResizeFile(const std::string& fullPath, uint64_t length);
    void SwitchToSeeding();

    // --- Verification ---
    bool VerifyPiece(uint32_t piece);

    // --- Tracker ---
    void FindMorePeers();  // user command: an announce thread when Running or Finished
    // Milliseconds until the next periodic announce; -1 when none is scheduled.
    int NextAnnounceInMs() const {
        return announceTimer_.isActive() ? announceTimer_.remainingTime() : -1;
    }

    // --- Pieces ---
    // Piece and block states, availability and the counters kept from them.
    PieceBook& Pieces() { return book_; }
    const PieceBook& Pieces() const { return book_; }
    // The piece orders and the choice of the next block to ask a peer for.
    PiecePicker& Picker() { return picker_; }
    uint32_t CountIncompletePieces() const { return book_.CountIncompletePieces(); }
    uint64_t GetBytesLeft() const { return book_.GetBytesLeft(); }
    void AddUploaded(uint64_t count);
    void AddDownloaded(uint64_t count);
    uint64_t GetUploaded() const { return uploaded_.load(); }
    uint64_t GetDownloaded() const { return downloaded_.load(); }
    // Piece payload that arrived and was not written: blocks nobody asked that peer for,
    // copies of blocks we hold already, data that is not one of our blocks.
    void AddWasted(uint64_t count) { wasted_ += count; }
    uint64_t GetWasted() const { return wasted_.load(); }
    void BroadcastHave(uint32_t piece);
    void BroadcastCancel(uint32_t piece, uint32_t block);
    void OnDownloadComplete();
    // Which peers sent the blocks of a piece, so that a piece failing its check can be blamed
    // on them (see PeerBlame). BlameFailedPiece drops and bans the peers found guilty; it may
    // remove the calling client.
    void RecordBlockSender(uint32_t piece, const Client& sender);
    void ForgetBlockSenders(uint32_t piece);
    void BlameFailedPiece(uint32_t piece);
    bool IsBanned(const std::string& address, uint16_t port) const;
    void UpdateProgress();

    // --- Peer set ---
    uint32_t GetPeerCount() const;
    const std::vector<TrackedPtr<Client>>& GetPeers() const { return peers_; }
    // Adds peers learned from the tracker (not started); addresses already present and banned
    // ones are skipped, and so is every address while kMaxUnconnectedPeers peers are not yet
    // connected.
    // A peer without a peer id on record (compact tracker reply) passes nullptr.
    void AddTrackerPeer(const std::string& address, uint16_t port, const PeerId* peerId);
    void StartNewPeers();
    void AddIncomingPeer(TrackedPtr<DataSocket> socket);
    // Safe to call from inside any callback of `client`: the connection is shut down at once and
    // its memory released once control is back in the event loop.
    void RemovePeer(Client* client);
    void DisconnectPeers(const std::vector<const Client*>& clients);
    bool AcceptsPeers() const;

    // --- Upload slots, rate sharing, pause ---
    void Rechoke();
    void OnPeerUnchoked() { ++unchokedCount_; }
    void OnPeerChoked() { --unchokedCount_; }
    int32_t GetUnchokedCount() const { return unchokedCount_; }
    void EnqueueWaiting(Client* client);
    void DequeueWaiting(Client* client);
    const std::vector<Client*>& GetUploadQueue() const { return uploadQueue_; }
    int32_t GetUploadAllowance() const;
    void ShareUploadRate(int32_t share);
    void SendKeepAlives();
    void Pause();
    void Resume();
    bool IsPaused() const { return paused_; }

    // --- Row and statistics ---
    void RefreshStatistics();
    int32_t GetDownloadRate() const { return downloadRate_; }
    int32_t GetUploadRate() const { return uploadRate_; }
    int32_t GetAverageDownloadRate() const { return averageDownloadRate_; }
    int32_t GetAverageUploadRate() const { return averageUploadRate_; }
    double GetCompletedPercent() const;  // for the tray icon: complete pieces only

    // --- File priorities ---
    std::vector<uint32_t> GetFileOrder() const { return {fileOrder_.begin(), fileOrder_.end()}; }
    uint32_t GetPrioritizedFileCount() const { return prioritizedFileCount_; }
    bool PrioritiesEnabled() const { return prioritiesEnabled_; }
    void SetPriorities(const std::vector<uint32_t>& fileOrder, uint32_t prioritizedCount,
                       bool enabled);

    TorrentView& View() { return view_; }
    Session& GetSession() { return session_; }

    // Moves the progress bar onto the torrent's row (after the list was sorted or changed).
    void PlaceProgressBar();
    // True while the check thread or an announce thread of this torrent is still running.
    bool HasRunningWorkers() const;
    // The data-file layer; tests put one in that fails on purpose. Set before Load.
    void SetFileSystem(FileSystem& fileSystem) {
        fileSystem_ = &fileSystem;
        storage_.SetFileSystem(fileSystem);
    }

    static constexpr std::size_t kMaxUnconnectedPeers = 200;

  private:
    struct Worker;
    struct PendingAnswer;
    struct DataFileSlot;

    // Loading.
    // False when the file cannot be opened; a file it will not read sets `refusal`.
    bool ReadMetainfo(const std::string& path, std::string& refusal);
    void CopyToHistory(const std::string& path) const;
    bool SetUpMultiFile(bool externalOrigin);
    bool SetUpSingleFile(bool externalOrigin);
    void BuildFileTable();
    void SetUpPieces();
    void AddCommonDetails();
    std::string ApplyUnderscoreRule(std::string text) const;
    bool UsesDefaultSaveDir() const;

    // Data files.
    void StopStoring(const StorageFault& fault);
    bool PieceFilesPresent(uint32_t piece);
    void CloseDataFiles();
    bool Stopping() const { return stop_.stop_requested(); }

    // The check thread.
    void PrepareFiles();
    bool AskDuringCheck(const std::string& question) override { return Ask(question); }
    void ShowCheckError(const std::string& text) override { ShowError(text); }
    void ShowCheckActivity(TorrentActivity activity) override { SetActivity(activity); }
    void LeaveCheck(const TorrentError& error) override;
    bool CheckStopRequested() const override { return Stopping(); }
    void ShowCheckStarted(uint32_t pieceCount) override;
    void ShowPieceChecked(uint32_t piece, bool good, double percent) override;
    void ShowPiecesMissing(uint32_t first, uint32_t last) override;

    // Announces.
    void Announce();  // the first one, at the end of the check thread
    void StartAnnounceThread();
    void RunAnnounce(uint64_t bytesLeft);
    void ReportTrackerFailure(const std::string& reason, int retryMs);
    struct TrackerAnswer;
    TrackerAnswer AskTrackers(const AnnounceRequest& request);
    void ShowSwarmCounts(const std::string& trackerUrl);
    void RaiseMode(TorrentMode atLeast);
    void OnAnnounceAccepted(
        std::vector<std::tuple<std::string, uint16_t, std::optional<PeerId>>> peers,
        int32_t nextDelayMs);

    // Threads: everything a worker has to show or ask goes to the user-interface thread.
    bool OnOwnThread() const;
    void OnUiThread(std::function<void()> action);
    void SetActivity(TorrentActivity activity);
    // Shows `error`, keeps it as the last error and tells the observer; from any thread.
    void ReportError(const TorrentError& error);
    void ReportStop(StopReason reason);
    void SetMode(TorrentMode mode);
    void NotifyModeChange();
    bool Ask(const std::string& text);
    void ShowError(const std::string& text);
    void StartWorker(std::function<void()> body);

    // Pieces and cells.
    uint32_t PieceLengthOf(uint32_t piece) const override { return GetPieceLength(piece); }
    uint32_t BlockCountOf(uint32_t piece) const override { return GetBlockCount(piece); }
    uint32_t BlockLengthOf(uint32_t piece, uint32_t block) const override {
        return GetBlockLength(piece, block);
    }
    void DrawPieceCell(uint32_t piece) override { DrawCell(piece); }
    void DrawPartialCell(uint32_t piece) override;
    void DrawBlockFraction(uint32_t piece, float received) override;
    void DrawCell(uint32_t piece);
    void AssignFileRanks();
    bool HasIncomingPeer() const;
    void ShowProgressIcon(uint64_t done, bool withTile);
    std::optional<uint32_t> EstimateSecondsLeft() const;
    std::vector<Client*> PeerSnapshot() const;
    void BuryPeer(std::vector<TrackedPtr<Client>>::iterator position);

    Session& session_;
    TorrentView& view_;
    TorrentPresenter presenter_{view_};
    FileSystem* fileSystem_;
    Lexicon metainfo_;
    InfoHash infoHash_{};
    PeerId peerId_{};
    std::string name_;
    std::string destination_;
    Metainfo info_;
    PieceBook book_{*this, *this};
    PiecePicker picker_{book_};
    Storage storage_;
    FileCheck check_{*this, storage_, book_, info_, *this};
    TrackedArray<uint32_t> fileOrder_;  // "DWORD", one entry per file
    std::string storageFailure_;        // user-interface thread only
    std::atomic<TorrentMode> mode_{TorrentMode::Created};
    std::atomic<uint64_t> uploaded_{0};
    std::atomic<uint64_t> downloaded_{0};
    std::atomic<uint64_t> wasted_{0};
    std::atomic<uint32_t> startTime_{0};
    std::atomic<uint32_t> lastDataTime_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> completionToReport_{false};
    std::vector<TrackedPtr<Client>> peers_;
    std::vector<TrackedPtr<Client>> graveyard_;  // removed peers, freed from the event loop
    std::vector<Client*> uploadQueue_;
    PeerBlame blame_;
    int32_t unchokedCount_ = 0;
    bool paused_ = false;
    std::string readFailure_;  // the status text of the last failed read for a peer
    bool prioritiesEnabled_ = false;
    uint32_t prioritizedFileCount_ = 0;
    int32_t downloadRate_ = 0;
    int32_t uploadRate_ = 0;
    int32_t averageDownloadRate_ = 0;
    int32_t averageUploadRate_ = 0;
    AnnounceList announceList_;  // tiers shuffled once at load
    int32_t seedCount_ = 0;
    int32_t partialPeerCount_ = 0;
    double availability_ = 0.0;
    std::optional<uint32_t> secondsLeft_;
    // User-interface thread only: what the status column shows, the last error, the end.
    TorrentActivity activity_ = TorrentActivity::None;
    TorrentError lastError_;
    StopReason stopReason_ = StopReason::None;
    TorrentObserver* observer_ = nullptr;
    TorrentMode notifiedMode_ = TorrentMode::Created;
    QTimer announceTimer_;
    QTimer rechokeTimer_;
    QTimer keepAliveTimer_;
    WorkerQueue workerQueue_;  // what the workers hand to this thread
    std::stop_source stop_;
    std::vector<Worker> workers_;
};

}  // namespace zelvora
