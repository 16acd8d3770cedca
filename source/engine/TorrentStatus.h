#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelvora {

enum class TorrentMode : int32_t {
    Created = 0,
    Checking = 1,
    WaitingToCheck = 2,
    Starting = 3,
    Running = 4,
    Finished = 5,
};

// What the status column of the torrent's row tells at the moment.
enum class TorrentActivity : uint8_t {
    None,               // nothing shown yet
    Allocating,         // reserving space for new data files
    Waiting,            // for the file check lock
    Checking,           // hashing the data already on disk
    ContactingTracker,  // first announce under way
    ConnectingPeers,    // first announce answered, no progress shown yet
    Downloading,        // the percentage of bytes done
    Finished,           // every piece complete
    NoPieces,           // a torrent without a single piece
    Failed,             // the text of an error (see TorrentStatus::lastError and the faults)
};

enum class TorrentErrorKind : uint8_t {
    None,
    Aborted,        // the user declined a question of the file check
    OpenFailed,     // a data file could not be opened for writing
    WriteFailed,    // a block could not be stored; no more data is asked for
    ReadFailed,     // a block for a peer could not be read
    TrackerFailed,  // an announce failed or was refused; it is tried again later
};

// An error as the engine knows it, with the text the status column shows for it.
struct TorrentError {
    TorrentErrorKind kind = TorrentErrorKind::None;
    std::string text;
    friend bool operator==(const TorrentError&, const TorrentError&) = default;
};

// Why a torrent will make no further progress on its own.
enum class StopReason : uint8_t {
    None,
    Aborted,
    OpenFailed,
    WriteFailed,
};

// A snapshot of one torrent for front ends: what it is doing, how far it is and how fast it
// goes. Taken on the user-interface thread (Torrent::Status).
struct TorrentStatus {
    TorrentMode mode = TorrentMode::Created;
    TorrentActivity activity = TorrentActivity::None;
    bool paused = false;
    uint64_t bytesDone = 0;  // in complete pieces and received blocks
    uint64_t bytesTotal = 0;
    uint64_t downloaded = 0;  // payload received this run
    uint64_t uploaded = 0;
    // Sums over the peers: the last second, and each peer's running average.
    int32_t downloadRate = 0;
    int32_t uploadRate = 0;
    int32_t averageDownloadRate = 0;
    int32_t averageUploadRate = 0;
    int32_t seeds = 0;
    int32_t peers = 0;                    // connected peers that are not seeds
    double availability = 0.0;            // mean completion of those peers, in percent
    std::optional<uint32_t> secondsLeft;  // none while it cannot be estimated
    TorrentError lastError;               // the most recent error reported, whatever it was
    StopReason stopReason = StopReason::None;

    double Percent() const {
        return bytesTotal == 0
                   ? 100.0
                   : static_cast<double>(bytesDone) * 100.0 / static_cast<double>(bytesTotal);
    }
};

// Events of one torrent, delivered on the user-interface thread.
class TorrentObserver {
  public:
    virtual ~TorrentObserver() = default;
    virtual void OnModeChanged(TorrentMode mode) { static_cast<void>(mode); }
    virtual void OnErrorReported(const TorrentError& error) { static_cast<void>(error); }
    virtual void OnStopped(StopReason reason) { static_cast<void>(reason); }
    // Every piece is complete and verified; the torrent has turned to seeding.
    virtual void OnDownloadComplete() {}
};

}  // namespace zelvora
