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
#include "engine/PeerBlame.h"
#include "engine/PieceDigests.h"
#include "engine/TorrentView.h"
#include "engine/WorkerQueue.h"

namespace zelvora {

class Client;
class DataSocket;
class FileSystem;
class Session;

using PeerId = std::array<uint8_t, 20>;

enum class TorrentMode : int32_t {
    Created = 0,
    Checking = 1,
    WaitingToCheck = 2,
    Starting = 3,
    Running = 4,
    Finished = 5,
};

enum PieceState : uint8_t {
    kPieceUnchecked = 0,
    kPieceMissing = 1,
    kPiecePartial = 2,
    kPieceComplete = 3
};
enum BlockState : uint8_t { kBlockMissing = 1, kBlockRequested = 2, kBlockReceived = 3 };

constexpr uint32_t kBlockSize = 16384;

struct TorrentFile {
    std::string path;  // relative to the destination folder, components joined with "/"
    uint64_t length = 0;
    uint64_t offset = 0;  // of the file's first byte in the torrent's byte stream
    uint32_t firstPiece = 0;
    uint32_t pieceCount = 0;
    int handle = -1;  // open descriptor; -1 when closed
};

// Where a transfer between a piece and the data files stopped short: the file, named as the
// status texts name it, and the system's error number.
struct StorageFault {
    std::string path;
    int error = 0;
};

struct PieceInfo {
    std::atomic<uint8_t> state{kPieceUnchecked};  // read by worker threads while the UI writes
    TrackedArray<uint8_t> blockStates;            // "BYTE", blocks per piece entries
    uint32_t availability = 0;
    uint32_t fileRank = 0;
};

// One loaded torrent: description, files, pieces, peers and counters, driven on the
// user-interface thread by its timers and its peers' sockets. Worker threads (the check thread
// and the announce threads) reach the view only through calls queued to this object's thread.
class Torrent : public QObject {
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
    bool IsMultiFile() const { return multiFile_; }
    const std::vector<TorrentFile>& GetFiles() const { return files_; }
    const Lexicon& GetMetainfo() const { return metainfo_; }
    TorrentMode GetMode() const { return mode_.load(); }

    // --- Geometry ---
    uint32_t GetPieceCount() const { return pieceCount_; }
    uint64_t GetTotalSize() const { return totalSize_; }
    uint32_t GetBlocksPerPiece() const { return blocksPerPiece_; }
    uint32_t GetPieceLength(uint32_t piece) const;
    uint32_t GetBlockCount(uint32_t piece) const;
    uint32_t GetBlockLength(uint32_t piece, uint32_t block) const;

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

    // --- Check thread ---
    void PrepareFiles();
    bool VerifyPiece(uint32_t piece);
    void CheckAllPieces();

    // --- Tracker ---
    void Announce();       // on a worker thread
    void FindMorePeers();  // user command: an announce thread when Running or Finished
    // Milliseconds until the next periodic announce; -1 when none is scheduled.
    int NextAnnounceInMs() const {
        return announceTimer_.isActive() ? announceTimer_.remainingTime() : -1;
    }

    // --- Pieces ---
    uint8_t GetPieceState(uint32_t piece) const;
    uint8_t GetBlockState(uint32_t piece, uint32_t block) const;
    void SetPieceState(uint32_t piece, uint8_t state);
    void SetBlockState(uint32_t piece, uint32_t block, uint8_t state);
    void AddAvailability(uint32_t piece);
    void RemoveAvailability(uint32_t piece);
    void RecomputePeakAvailability();
    uint32_t GetAvailability(uint32_t piece) const;
    uint32_t GetPeakAvailability() const { return peakAvailability_; }
    uint32_t CountIncompletePieces() const;
    uint32_t CountMissingPieces() const;
    uint64_t GetBytesLeft() const;
    uint32_t GetRarityOrder(uint32_t position) const;
    uint32_t GetRandomOrder(uint32_t position) const;
    uint32_t GetSequentialOrder(uint32_t position) const;
    void ResortPieces();
    void AssignFileRanks();
    uint32_t GetFileRank(uint32_t piece) const;
    uint32_t GetActivePieceCount() const { return static_cast<uint32_t>(activePieces_.size()); }
    uint32_t GetActivePiece(uint32_t position) const { return activePieces_[position]; }
    void AddActivePiece(uint32_t piece);
    void RemoveActivePiece(uint32_t piece);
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
    // Peers remember how far their search for the next block got. Whatever can make a piece
    // eligible again (a re-sort, a block back to Missing, a piece no longer Complete) must
    // call InvalidateSelection so that they search from the start.
    uint64_t GetSelectionEpoch() const { return selectionEpoch_.load(std::memory_order_relaxed); }
    void InvalidateSelection() { selectionEpoch_.fetch_add(1, std::memory_order_relaxed); }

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
    void SetFileSystem(FileSystem& fileSystem) { fileSystem_ = &fileSystem; }

    static constexpr std::size_t kMaxUnconnectedPeers = 200;

  private:
    struct Worker;
    struct PendingAnswer;
    struct DataFileSlot;

    // Loading.
    // False when the file cannot be opened; a file it will not read sets `refusal`.
    bool ReadMetainfo(const std::string& path, std::string& refusal);
    std::string CheckMetainfo();
    std::string CheckPathComponent(std::string_view key) const;
    void CopyToHistory(const std::string& path) const;
    bool SetUpMultiFile(bool externalOrigin);
    bool SetUpSingleFile(bool externalOrigin);
    void BuildFileTable();
    void SetUpPieces();
    void AddCommonDetails();
    std::string ApplyUnderscoreRule(std::string text) const;
    bool UsesDefaultSaveDir() const;

    // Data files.
    // Both return whether every byte was moved, and say in `fault` where it went wrong.
    bool TransferSingle(uint8_t* buffer, uint64_t position, uint32_t length, bool write,
                        StorageFault& fault);
    bool TransferMulti(uint8_t* buffer, uint64_t position, uint32_t length, bool write,
                       StorageFault& fault);
    void StopStoring(const StorageFault& fault);
    bool PieceFilesPresent(uint32_t piece);
    // Reserves real space for `length` bytes (cutting a longer file first); the sparse
    // extension only where the file system cannot reserve. 0 or the error number.
    int ReserveLength(int descriptor, uint64_t length);
    void MarkPiecesMissing(uint64_t offset, uint64_t length);
    bool ReportLengthError(int error, const std::string& diskFullName, const char* otherFormat);
    bool PieceMatchesHash(uint32_t piece, uint8_t* buffer);
    // Hashes the piece's bytes from `digest.hashed` on, read from disk into `buffer`, and
    // compares the result with the piece's hash.
    bool DigestMatchesHash(uint32_t piece, PieceDigests::Running& digest, uint8_t* buffer);
    bool PrepareMultiFile(bool& checkNeeded);
    bool PrepareSingleFile(bool& checkNeeded);
    void LeaveCheck(const std::string& status);
    void CloseDataFiles();
    bool Stopping() const { return stop_.stop_requested(); }

    // Announces.
    void StartAnnounceThread();
    void RunAnnounce(uint64_t bytesLeft);
    void ReportTrackerFailure(const std::string& reason, int retryMs);
    void RaiseMode(TorrentMode atLeast);
    void OnAnnounceAccepted(
        std::vector<std::tuple<std::string, uint16_t, std::optional<PeerId>>> peers,
        int32_t nextDelayMs);

    // Threads: everything a worker has to show or ask goes to the user-interface thread.
    bool OnOwnThread() const;
    void OnUiThread(std::function<void()> action);
    void SetStatus(const std::string& text);
    bool Ask(const std::string& text);
    void ShowError(const std::string& text);
    void StartWorker(std::function<void()> body);

    // Pieces and cells.
    PieceInfo* Piece(uint32_t piece);
    const PieceInfo* Piece(uint32_t piece) const;
    void DrawCell(uint32_t piece);
    void AdjustAvailabilityCount(uint32_t from, uint32_t to);
    uint32_t HighestAvailability();
    uint64_t DoneBytes() const;
    uint64_t ReceivedBytesOf(uint32_t piece) const;
    uint8_t StorePieceState(uint32_t piece, uint8_t state);
    bool SomeMissingPieceUnavailable() const;
    bool HasIncomingPeer() const;
    void ShowProgressIcon(uint64_t done, bool withTile);
    std::vector<Client*> PeerSnapshot() const;
    void BuryPeer(std::vector<TrackedPtr<Client>>::iterator position);

    Session& session_;
    TorrentView& view_;
    FileSystem* fileSystem_;
    Lexicon metainfo_;
    InfoHash infoHash_{};
    PeerId peerId_{};
    std::string name_;
    std::string destination_;
    bool multiFile_ = false;
    uint32_t pieceLength_ = 0;
    uint64_t totalSize_ = 0;
    uint32_t pieceCount_ = 0;
    uint32_t blocksPerPiece_ = 0;
    TrackedArray<uint8_t> pieceHashes_;   // "char"
    TrackedArray<PieceInfo> pieces_;      // "BLOCK"
    TrackedArray<uint32_t> rarityOrder_;  // "DWORD"
    TrackedArray<uint32_t> randomOrder_;
    TrackedArray<uint32_t> sequentialOrder_;
    TrackedArray<uint32_t> availabilityCounts_;  // "DWORD": pieces per availability value
    uint32_t highestAvailability_ = 0;           // no count above this one is above 0
    // Kept by StorePieceState; read by worker threads for the announce.
    std::atomic<uint32_t> missingPieces_{0};
    std::atomic<uint32_t> completePieces_{0};
    std::atomic<uint64_t> completeBytes_{0};
    std::atomic<uint32_t> unavailableMissingPieces_{0};  // Missing and held by no peer
    // Progress counters, kept as states change because progress is shown after every block.
    std::atomic<uint64_t> missingBytes_{0};
    std::atomic<uint64_t> partialBytes_{0};          // whole length of the Partial pieces
    std::atomic<uint64_t> receivedPartialBytes_{0};  // their blocks already Received
    // Enough for every piece in flight with dozens of peers; beyond that a piece is simply
    // read back in full when it is checked.
    static constexpr std::size_t kRunningDigests = 64;
    PieceDigests digests_{kRunningDigests};
    std::vector<TorrentFile> files_;
    TrackedArray<uint32_t> fileOrder_;  // "DWORD", one entry per file
    int singleFileHandle_ = -1;
    std::string storageFailure_;  // user-interface thread only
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
    std::vector<uint32_t> activePieces_;
    PeerBlame blame_;
    int32_t unchokedCount_ = 0;
    uint32_t peakAvailability_ = 0;
    std::atomic<uint64_t> selectionEpoch_{0};
    bool paused_ = false;
    std::string readFailure_;  // the status text of the last failed read for a peer
    bool prioritiesEnabled_ = false;
    uint32_t prioritizedFileCount_ = 0;
    int32_t downloadRate_ = 0;
    int32_t uploadRate_ = 0;
    int32_t averageDownloadRate_ = 0;
    int32_t averageUploadRate_ = 0;
    QTimer announceTimer_;
    QTimer rechokeTimer_;
    QTimer keepAliveTimer_;
    WorkerQueue workerQueue_;  // what the workers hand to this thread
    std::stop_source stop_;
    std::vector<Worker> workers_;
};

}  // namespace zelvora
