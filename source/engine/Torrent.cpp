/*
 * Drives one torrent from loading to seeding. Load reads the metainfo, chooses the destination,
 * builds the file table and starts a check worker; once checking is done, that worker announces to
 * the trackers and hands the peers it learned back. Peers, timers, the piece book and every view
 * call belong to the engine thread, while worker threads (checking, announcing) post their results
 * to it through OnUiThread. RaiseMode only ever raises the mode and SetMode sets it outright;
 * observers hear each change on the engine thread. Removed peers move to a graveyard that is
 * emptied from the event loop, so a peer outlives the call that removed it.
 */
#include "engine/Torrent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMetaObject>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>

#include "core/Clock.h"
#include "core/Format.h"
#include "core/Random.h"
#include "core/SettingKeys.h"
#include "core/Settings.h"
#include "core/Sha1.h"
#include "engine/Client.h"
#include "engine/DataSocket.h"
#include "engine/FileSystem.h"
#include "engine/HostResolver.h"
#include "engine/NamedLock.h"
#include "engine/Session.h"
#include "engine/ThreadChecks.h"
#include "engine/Tracker.h"
#include "engine/TrackerExchange.h"
#include "engine/UploadSlots.h"

namespace zelvora {

namespace {

// Timer periods in milliseconds: upload slots are rechosen every 10 s, keep-alives go out every 2
// minutes, and an unreachable tracker is asked again after 1 minute.
constexpr int kRechokeMs = 10000;
constexpr int kKeepAliveMs = 120000;
constexpr int kRetryAfterErrorMs = 60000;
// 64 << 20 is 67108864 bytes (64 MiB). A metainfo file larger than that is refused without being
// read.
constexpr uint64_t kMaxMetainfoSize = uint64_t{64} << 20;
// Errors from unreachable trackers are cut to this many bytes before they are shown.
constexpr std::size_t kMaxTrackerErrorLength = 1024;

// Folder texts are joined to names by plain concatenation, so both "a/b" and "a/b/" must come out
// as "a/b/".
std::string WithTrailingSlash(std::string folder) {
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// Keeps at most `limit` bytes of the text.
std::string CutText(std::string text, std::size_t limit) {
    if (text.size() > limit)
        text.resize(limit);
    return text;
}

}  // namespace

// A worker thread with the flag it raises when its body has returned.
struct Torrent::Worker {
    // Shared with the thread body, which raises it as its last step. This lets StartWorker and
    // HasRunningWorkers tell finished threads apart without joining them.
    std::shared_ptr<std::atomic<bool>> done;
    // A jthread joins when destroyed, so erasing a Worker waits for its body to return.
    std::jthread thread;
};

// The answer a worker waits for while the user-interface thread asks the user.
struct Torrent::PendingAnswer {
    // Shared between the waiting worker and the call posted to the engine thread; whichever
    // finishes last frees it.
    std::mutex lock;
    std::condition_variable_any answered;
    // Stays empty until the user has answered, which is the condition the wait tests.
    std::optional<bool> yes;
};

Torrent::Torrent(Session& session, TorrentView& view)
    : session_(session),
      view_(view),
      fileSystem_(&FileSystem::Default()),
      storage_(FileSystem::Default()) {
    // Every byte is drawn at random first, and the fixed 9-byte prefix then overwrites the start,
    // so only the bytes after it stay random.
    for (auto& byte : peerId_)
        byte = static_cast<uint8_t>(Random() & 0xFF);
    std::memcpy(peerId_.data(), "XCALB302-", 9);

    presenter_.ShowCreated();

    // The announce timer is not started here: its first start comes from an accepted announce or a
    // tracker failure. Rechoke and keep-alive repeat from construction on.
    announceTimer_.setSingleShot(true);
    connect(&announceTimer_, &QTimer::timeout, this, [this] { StartAnnounceThread(); });
    connect(&rechokeTimer_, &QTimer::timeout, this, [this] { Rechoke(); });
    connect(&keepAliveTimer_, &QTimer::timeout, this, [this] { SendKeepAlives(); });
    rechokeTimer_.start(kRechokeMs);
    keepAliveTimer_.start(kKeepAliveMs);
}

Torrent::~Torrent() {
    // Timers stop first so that no new announce worker can be started during destruction. The stop
    // request comes before the join so that waiting workers wake up and return.
    announceTimer_.stop();
    rechokeTimer_.stop();
    keepAliveTimer_.stop();
    stop_.request_stop();
    workers_.clear();  // joins; every wait of a worker observes the stop request

    // Peers and queues are dropped only after the workers have been joined, and the data files are
    // closed last, once nothing can read or write them any more.
    for (auto& peer : peers_)
        peer->Shutdown();
    peers_.clear();
    graveyard_.clear();
    uploadQueue_.clear();
    CloseDataFiles();
}

// ---------------------------------------------------------------------------------------------
// Loading

bool Torrent::Load(const std::string& path, bool externalOrigin, bool quiet) {
    // A path that cannot be made absolute is used as it is. By default, the data goes next to the
    // metainfo file.
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    destination_ = WithTrailingSlash(absolute.parent_path().string());

    std::string refusal;
    // ReadMetainfo returns false when the file cannot be read at all, and true with a non-empty
    // `refusal` when it was read but rejected.
    if (!ReadMetainfo(path, refusal)) {
        ShowError(TorrentPresenter::CannotOpenMessage(path));
        return false;
    }
    if (!refusal.empty()) {
        ShowError(TorrentPresenter::LoadRefusedMessage(path, refusal));
        return false;
    }
    // A second load of the same info hash fails. `quiet` silences only this message; the other
    // failures are always shown.
    if (session_.FindByInfoHash(infoHash_) != nullptr) {
        if (!quiet)
            ShowError(TorrentPresenter::AlreadyLoadedMessage(path));
        return false;
    }
    if (std::string failure = info_.Read(metainfo_); !failure.empty()) {
        ShowError(TorrentPresenter::LoadRefusedMessage(path, failure));
        return false;
    }
    // The copy is made only after the metainfo was accepted, and never for quiet loads.
    if (GetBool(setting::kHistory) && !quiet)
        CopyToHistory(path);

    bool ready =
        info_.IsMultiFile() ? SetUpMultiFile(externalOrigin) : SetUpSingleFile(externalOrigin);
    if (!ready)
        return false;

    // Comes after the file table is built, since the file ranks are taken from its first pieces
    // and piece counts.
    SetUpPieces();
    // The list is given a way to draw a random index below `bound` for its own use.
    announceList_ = AnnounceList::FromMetainfo(
        metainfo_, [](std::size_t bound) { return static_cast<std::size_t>(Random()) % bound; });
    AddCommonDetails();
    presenter_.ShowName(name_);
    // The check worker starts last, once the geometry, files and book are in place.
    StartWorker([this] { PrepareFiles(); });
    return true;
}

bool Torrent::ReadMetainfo(const std::string& path, std::string& refusal) {
    // O_NONBLOCK makes opening something like a FIFO return at once; anything that is not a
    // regular file is then refused by the fstat test.
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return false;
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return false;
    }
    // The whole file is read into memory: anything far beyond a real metainfo (a disk image
    // opened by mistake) is refused before it is read.
    if (static_cast<uint64_t>(info.st_size) > kMaxMetainfoSize) {
        ::close(descriptor);
        refusal = "el archivo ocupa más de 64 MB y no puede ser un torrent";
        return true;
    }
    // Sized from the size fstat reported.
    TrackedArray<char> contents(TrackTag("char"), static_cast<std::size_t>(info.st_size));
    int error = 0;
    const std::size_t read = FileSystem::Default().ReadFully(
        descriptor, reinterpret_cast<uint8_t*>(contents.data()), contents.size(), 0, error);
    ::close(descriptor);
    // Parses only the bytes actually read, which may be fewer than the buffer holds if the read
    // stopped early.
    metainfo_.Parse(reinterpret_cast<const uint8_t*>(contents.data()), read);
    infoHash_ = metainfo_.GetInfoHash();
    return true;
}

void Torrent::CopyToHistory(const std::string& path) const {
    const std::string historyDir = GetString(setting::kHistoryDir);
    if (historyDir.empty())
        return;  // no folder chosen: no copy (never into "/")
    std::string folder = WithTrailingSlash(historyDir);
    fileSystem_->MakeFolder(folder);
    std::string target = folder + metainfo_.GetString("info.name") + ".torrent";
    int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0)
        return;
    // O_EXCL leaves an existing copy of the same name untouched; the copy is then skipped.
    int to = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (to >= 0) {
        FileSystem& files = FileSystem::Default();
        uint8_t chunk[65536];
        uint64_t position = 0;
        int error = 0;
        // Copies 64 KiB at a time, at the same position in both files. The loop ends on end of
        // file (0 bytes read) or on a short write.
        while (true) {
            const std::size_t got = files.ReadFully(from, chunk, sizeof chunk, position, error);
            if (got == 0 || files.WriteFully(to, chunk, got, position, error) != got)
                break;
            position += got;
        }
        ::close(to);
    }
    ::close(from);
}

// A default folder that was switched on but never chosen is no folder at all: the user is
// asked, as without the setting, rather than everything landing in "/".
bool Torrent::UsesDefaultSaveDir() const {
    return GetBool(setting::kUseDefaultSaveDir) && !GetString(setting::kDefaultSaveDir).empty();
}

std::string Torrent::ApplyUnderscoreRule(std::string text) const {
    if (GetBool(setting::kRemoveUnderscores))
        std::replace(text.begin(), text.end(), '_', ' ');
    return text;
}

// The destination is replaced in turn by the default folder and then by the folder the user chose,
// and the subfolder is appended at each step. Worked example: for "/dl/x.torrent" named "Album"
// with subfolders on and no other setting, the destination is "/dl/Album/".
bool Torrent::SetUpMultiFile(bool externalOrigin) {
    name_ = ApplyUnderscoreRule(metainfo_.GetString("info.name"));
    const bool subFolder = GetBool(setting::kCreateSubDirs);
    const bool useDefault = UsesDefaultSaveDir();
    if (subFolder)
        destination_ += name_ + "/";
    if (useDefault) {
        destination_ = WithTrailingSlash(GetString(setting::kDefaultSaveDir));
        if (subFolder)
            destination_ += name_ + "/";
    }
    // The user is asked when the settings say so, or when the torrent came from outside and no
    // default folder is in use.
    if (GetBool(setting::kAskToSave) || (externalOrigin && !useDefault)) {
        view_.BringToFront();
        auto chosen = view_.ChooseFolder(TorrentPresenter::ChooseFolderPrompt());
        // A cancelled or empty choice fails the load.
        if (!chosen || chosen->empty())
            return false;
        destination_ = WithTrailingSlash(*chosen);
        if (subFolder)
            destination_ += name_ + "/";
    }
    fileSystem_->MakeFolder(destination_);
    presenter_.ShowFolderDetails(metainfo_.GetString("info.name"));

    BuildFileTable();

    // One cell per piece, with each file labelled at its first piece.
    view_.SetBlockCount(GetPieceCount());
    for (const auto& file : GetFiles())
        view_.AddBlockLabel(file.firstPiece, file.path);
    return true;
}

void Torrent::BuildFileTable() {
    const std::vector<Metainfo::File>& entries = info_.GetFiles();
    const PieceGeometry& geometry = GetGeometry();
    // Starts as the identity order 0, 1, 2, …; SetPriorities later replaces it.
    fileOrder_.Reset(TrackTag("DWORD"), entries.size());
    std::vector<TorrentFile> files;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        fileOrder_[i] = static_cast<uint32_t>(i);
        TorrentFile file;
        file.path = ApplyUnderscoreRule(entries[i].path);
        // Creates each parent folder of the path, shortest first: "a/b/c.txt" makes "a/" and then
        // "a/b/".
        for (auto slash = file.path.find('/'); slash != std::string::npos;
             slash = file.path.find('/', slash + 1)) {
            fileSystem_->MakeFolder(destination_ + file.path.substr(0, slash + 1));
        }
        file.length = entries[i].length;
        file.offset = entries[i].offset;
        file.firstPiece = geometry.PieceAt(file.offset);
        // A zero-length file covers no piece. Otherwise the count runs from the piece of its first
        // byte to the piece of its last byte, inclusive.
        file.pieceCount = file.length == 0 ? 0
                                           : geometry.PieceAt(file.offset + file.length - 1) -
                                                 file.firstPiece + 1;
        presenter_.ShowFileDetails(static_cast<int>(i), file.path, file.length);
        files.push_back(std::move(file));
    }
    // `false`: faults name these files by their path inside the torrent.
    storage_.SetUp(destination_, std::move(files), geometry, false);
}

bool Torrent::SetUpSingleFile(bool externalOrigin) {
    // A single file leaves nothing to order, so the priorities command is turned off.
    view_.EnablePrioritiesCommand(false);
    name_ = ApplyUnderscoreRule(metainfo_.GetString("info.name"));
    const bool useDefault = UsesDefaultSaveDir();
    if (useDefault)
        destination_ = WithTrailingSlash(GetString(setting::kDefaultSaveDir));
    if (GetBool(setting::kAskToSave) || (externalOrigin && !useDefault)) {
        view_.BringToFront();
        // The name offered is at most 255 bytes long.
        auto chosen = view_.ChooseSaveFile(CutText(name_, 255));
        if (!chosen)
            return false;
        // A chosen text without a slash keeps the current destination, and only the name changes.
        auto slash = chosen->find_last_of('/');
        std::string chosenName = slash == std::string::npos ? *chosen : chosen->substr(slash + 1);
        if (chosenName.empty())
            return false;
        destination_ = slash == std::string::npos ? destination_ : chosen->substr(0, slash + 1);
        name_ = chosenName;
    }
    const PieceGeometry& geometry = GetGeometry();
    presenter_.ShowSingleFileDetails(metainfo_.GetString("info.name"), geometry.TotalSize());
    view_.SetBlockCount(geometry.PieceCount());
    view_.AddBlockLabel(0, name_);
    // The whole stream is one file, named in full where faults are shown.
    storage_.SetUp(destination_, {{name_, geometry.TotalSize(), 0, 0, geometry.PieceCount()}},
                   geometry, true);
    return true;
}

void Torrent::SetUpPieces() {
    book_.Reset(GetPieceCount(), GetBlocksPerPiece());
    picker_.Reset(GetPieceCount());
    if (IsMultiFile())
        AssignFileRanks();
}

void Torrent::AddCommonDetails() {
    // The info hash is shown as two lower-case hex digits per byte.
    std::string hex;
    for (uint8_t byte : infoHash_)
        hex += StringPrintf("%.2x", byte);
    presenter_.ShowCommonDetails(announceList_.InUse(), announceList_.Tiers(), hex,
                                 GetGeometry().NominalPieceLength(), GetPieceCount());
}

// ---------------------------------------------------------------------------------------------
// Geometry and data files

bool Torrent::ReadData(uint8_t* buffer, uint32_t piece, uint32_t offset, uint32_t length,
                       StorageFault* fault) {
    // `fault` may be null for callers that need only the result.
    StorageFault failure;
    const bool read =
        storage_.Read({buffer, length}, GetGeometry().PositionOf(piece, offset), failure);
    if (!read && fault != nullptr)
        *fault = std::move(failure);
    return read;
}

void Torrent::ReportReadFailure(const StorageFault& fault) {
    const TorrentError error = TorrentPresenter::ReadFailed(fault.path, fault.error);
    // Kept so the progress icon can show that reading failed.
    readFailure_ = error.text;
    ReportError(error);
}

bool Torrent::WriteData(const uint8_t* buffer, uint32_t piece, uint32_t offset, uint32_t length) {
    StorageFault fault;
    if (storage_.WritePieceData(piece, offset, {buffer, length}, fault))
        return true;
    StopStoring(fault);
    return false;
}

// Whatever the reason (a full disk, a failing device, a file gone), a block that could not be
// stored is not received: the torrent stops asking for data, keeps every verified piece and
// says which file failed and why.
void Torrent::StopStoring(const StorageFault& fault) {
    // Only the first failure is recorded and acted on; later ones return here.
    if (!storageFailure_.empty())
        return;
    // A fault without an error number is reported as EIO.
    const int error = fault.error != 0 ? fault.error : EIO;
    storageFailure_ = TorrentPresenter::WriteFailed(fault.path, error).text;
    // May be called from a worker, while the book and peers may only be touched on the engine
    // thread.
    OnUiThread([this] {
        // What is still requested would arrive only to be thrown away.
        for (uint32_t piece = 0; piece < GetPieceCount(); ++piece) {
            if (book_.GetPieceState(piece) != kPiecePartial)
                continue;
            const uint32_t blocks = GetBlockCount(piece);
            for (uint32_t block = 0; block < blocks; ++block) {
                if (book_.GetBlockState(piece, block) == kBlockRequested)
                    BroadcastCancel(piece, block);
            }
        }
        UpdateProgress();
        lastError_ = {TorrentErrorKind::WriteFailed, storageFailure_};
        if (observer_ != nullptr)
            observer_->OnErrorReported(lastError_);
        ReportStop(StopReason::WriteFailed);
    });
}

// A data file removed while the torrent has it open still takes every write, into a file that
// no longer has a name; finding that out when a piece is complete keeps it from being lost
// unnoticed.
bool Torrent::PieceFilesPresent(uint32_t piece) {
    StorageFault fault;
    if (storage_.PieceFilesPresent(piece, fault))
        return true;
    StopStoring(fault);
    return false;
}

bool Torrent::AllocateFile(const std::string& path, uint64_t length, uint64_t offset) {
    return check_.AllocateFile(path, length, offset);
}

bool Torrent::ResizeFile(const std::string& fullPath, uint64_t length) {
    return check_.ResizeFile(fullPath, length);
}

void Torrent::SwitchToSeeding() {
    // Files are reopened read-only before the mode becomes Finished. The UI part runs on the
    // engine thread because this can be reached from the check worker.
    storage_.ReopenReadOnly();
    SetMode(TorrentMode::Finished);
    OnUiThread([this] {
        presenter_.ShowSeeding();
        if (observer_ != nullptr)
            observer_->OnDownloadComplete();
    });
}

void Torrent::CloseDataFiles() {
    storage_.CloseAll();
}

// ---------------------------------------------------------------------------------------------
// The check thread

void Torrent::PrepareFiles() {
    // Acquire is given the stop token; when it returns false, the worker returns without checking
    // anything.
    ZELVORA_ASSERT_WORKER_THREAD(*this);
    NamedLock lock(NamedLock::kCheckFiles);
    SetActivity(TorrentActivity::Waiting);
    // RaiseMode leaves a later mode in place, while Checking is then set outright once the lock is
    // held.
    RaiseMode(TorrentMode::WaitingToCheck);
    if (!lock.Acquire(stop_.get_token()))
        return;
    SetMode(TorrentMode::Checking);

    bool checkNeeded = true;
    // PrepareDataFiles may clear `checkNeeded`, in which case the piece check is skipped.
    bool prepared = check_.PrepareDataFiles(checkNeeded);
    if (!prepared || Stopping())
        return;
    if (checkNeeded)
        check_.CheckAllPieces();
    if (Stopping())
        return;
    // Nothing left to download: the torrent goes straight to seeding.
    if (CountIncompletePieces() == 0) {
        SwitchToSeeding();
        OnUiThread([this] {
            activity_ = TorrentActivity::Finished;
            presenter_.ShowCheckComplete();
        });
    }
    OnUiThread([this] { view_.StartProgressAnimation(); });
    // Released before announcing, so that the next holder of the lock can start while this torrent
    // talks to trackers.
    lock.Release();

    Announce();
    // Both times start at the end of the check. `started_` is raised after them so that
    // EstimateSecondsLeft never sees it set before they are.
    uint32_t now = TickCount();
    startTime_.store(now);
    lastDataTime_.store(now);
    started_.store(true);
}

// The check ended early: the torrent stops for good.
void Torrent::LeaveCheck(const TorrentError& error) {
    ReportError(error);
    // An open failure keeps its own reason; every other early end counts as aborted.
    const StopReason reason =
        error.kind == TorrentErrorKind::OpenFailed ? StopReason::OpenFailed : StopReason::Aborted;
    OnUiThread([this, reason] { ReportStop(reason); });
}

bool Torrent::VerifyPiece(uint32_t piece) {
    // An index out of range, or a file removed under the piece, fails verification without
    // hashing.
    if (piece >= GetPieceCount() || !PieceFilesPresent(piece))
        return false;
    return info_.IsPieceHash(piece, storage_.HashWrittenPiece(piece));
}

void Torrent::ShowCheckStarted(uint32_t pieceCount) {
    OnUiThread([this, pieceCount] { presenter_.ShowCheckStart(pieceCount); });
}

void Torrent::ShowPieceChecked(uint32_t piece, bool good, double percent) {
    OnUiThread([this, piece, good, percent] {
        activity_ = TorrentActivity::Checking;
        presenter_.ShowPieceChecked(piece, good, percent);
    });
}

void Torrent::ShowPiecesMissing(uint32_t first, uint32_t last) {
    OnUiThread([this, first, last] {
        // The range is inclusive at both ends.
        for (uint32_t i = first; i <= last; ++i)
            presenter_.DrawMissingCell(i);
    });
}

// ---------------------------------------------------------------------------------------------
// Announces

void Torrent::Announce() {
    // Runs on the check worker right after checking, with the bytes left counted there.
    RunAnnounce(GetBytesLeft());
}

void Torrent::FindMorePeers() {
    TorrentMode mode = mode_.load();
    // Before the first announce has finished, no extra announce is started.
    if (mode == TorrentMode::Running || mode == TorrentMode::Finished)
        StartAnnounceThread();
}

// The announce timer is single-shot: when it has fired it is idle, and an announce the user
// asked for leaves it running, so the periodic schedule survives whatever that announce meets.
void Torrent::StartAnnounceThread() {
    ZELVORA_ASSERT_ENGINE_THREAD(*this);
    // Block states change on this thread only, so the count is taken here, not on the worker.
    uint64_t left = GetBytesLeft();
    StartWorker([this, left] { RunAnnounce(left); });
}

void Torrent::RaiseMode(TorrentMode atLeast) {
    TorrentMode current = mode_.load();
    // Ranks follow the order in which a torrent passes through the modes; RaiseMode never lowers
    // it.
    auto rank = [](TorrentMode mode) {
        switch (mode) {
            case TorrentMode::Created:
                return 0;
            case TorrentMode::WaitingToCheck:
                return 1;
            case TorrentMode::Checking:
                return 2;
            case TorrentMode::Starting:
                return 3;
            case TorrentMode::Running:
                return 4;
            case TorrentMode::Finished:
                return 5;
        }
        return 0;
    };
    // On failure, compare_exchange_weak reloads `current`. The loop ends once the stored mode
    // ranks at least `atLeast` or the swap succeeded.
    while (rank(current) < rank(atLeast) && !mode_.compare_exchange_weak(current, atLeast)) {
    }
    // After a successful swap, `current` still holds the old, lower mode, so the change is
    // reported. Worked example: from Checking (2), raising to Starting (3) swaps and notifies;
    // from Running (4), nothing happens.
    if (rank(current) < rank(atLeast))
        NotifyModeChange();
}

struct Torrent::TrackerAnswer {
    TrackerExchange::Outcome outcome;
    std::string url;  // of the tracker that answered last
};

void Torrent::RunAnnounce(uint64_t bytesLeft) {
    ZELVORA_ASSERT_WORKER_THREAD(*this);
    // Only the first announce after the check finds the mode at Starting. Later ones find Running
    // or Finished, so `starting` is false for them.
    RaiseMode(TorrentMode::Starting);
    bool incomplete = CountIncompletePieces() != 0;
    bool starting = mode_.load() == TorrentMode::Starting;
    if (starting && incomplete)
        SetActivity(TorrentActivity::ContactingTracker);

    AnnounceRequest request;
    request.announce = metainfo_.GetString("announce");
    request.infoHash = infoHash_;
    request.peerId = peerId_;
    request.uploaded = uploaded_.load();
    request.downloaded = downloaded_.load();
    request.left = bytesLeft;
    request.ReadSettings();
    // Started goes out on the first announce while data is still missing. Completed goes out once
    // after the download completes, because the exchange clears the flag.
    if (bytesLeft != 0 && starting) {
        request.event = AnnounceRequest::Event::Started;
    } else if (bytesLeft == 0 && completionToReport_.exchange(false)) {
        request.event = AnnounceRequest::Event::Completed;
    }
    request.key = AnnounceRequest::SessionKey();
    request.numWant = AnnounceRequest::kNumWant;

    TrackerAnswer answer = AskTrackers(request);
    if (Stopping())
        return;
    const TrackerExchange::Outcome& reply = answer.outcome;
    // An unreachable tracker is retried after a minute, and the mode still rises to Running so
    // that the torrent accepts peers meanwhile.
    if (reply.status == TrackerExchange::Outcome::Status::Unreachable) {
        ReportTrackerFailure(CutText(reply.error, kMaxTrackerErrorLength), kRetryAfterErrorMs);
        RaiseMode(TorrentMode::Running);
        return;
    }
    if (reply.status == TrackerExchange::Outcome::Status::Refused) {
        // A refusal is often temporary (an overloaded tracker, a torrent not yet registered).
        ReportTrackerFailure(reply.error, TrackerReply::kDefaultDelayMs);
        return;
    }
    std::vector<std::string> hosts;
    for (const auto& peer : reply.peers)
        hosts.push_back(peer.address);
    // Indices line up with `reply.peers`; an empty entry is a host that did not resolve, and it is
    // dropped below.
    std::optional<std::vector<std::string>> addresses =
        HostResolver::ToAddresses(std::move(hosts), stop_.get_token());
    if (!addresses)
        return;  // the torrent is going away
    std::vector<std::tuple<std::string, uint16_t, std::optional<PeerId>>> peers;
    for (std::size_t i = 0; i < addresses->size(); ++i) {
        if (!(*addresses)[i].empty())
            peers.emplace_back((*addresses)[i], reply.peers[i].port, reply.peers[i].peerId);
    }
    OnAnnounceAccepted(std::move(peers), reply.nextDelayMs);
    if (mode_.load() == TorrentMode::Starting && incomplete)
        SetActivity(TorrentActivity::ConnectingPeers);
    RaiseMode(TorrentMode::Running);
    OnUiThread([this] { UpdateProgress(); });
    // The scrape goes to the tracker that accepted the announce.
    ShowSwarmCounts(answer.url);
}

// The trackers in the list's order until one accepts; that one is asked first next time. When
// none does, the last one's failure stands for all.
Torrent::TrackerAnswer Torrent::AskTrackers(const AnnounceRequest& request) {
    TrackerAnswer answer;
    // Stands as the outcome when the list has no attempts at all.
    answer.outcome.error = "no hay tracker";
    const std::string inUse = announceList_.InUse();
    for (const AnnounceList::Attempt& attempt : announceList_.Attempts()) {
        answer.outcome = TrackerExchange::Announce(attempt, request, stop_.get_token());
        answer.url = attempt.url;
        if (Stopping())
            break;
        if (answer.outcome.status == TrackerExchange::Outcome::Status::Accepted) {
            announceList_.Promote(attempt.url);
            // The view is told only when the accepting tracker differs from the one in use when
            // the round began.
            if (attempt.url != inUse)
                OnUiThread([this, url = attempt.url] { view_.SetTrackerInUse(url); });
            break;
        }
    }
    return answer;
}

// The swarm's size as the tracker counts it, for the details before any peer reports in.
void Torrent::ShowSwarmCounts(const std::string& trackerUrl) {
    std::optional<TrackerExchange::SwarmCounts> counts =
        TrackerExchange::Scrape(trackerUrl, infoHash_, stop_.get_token());
    // A failed scrape or a torrent going away shows nothing.
    if (!counts || Stopping())
        return;
    OnUiThread([this, counts = *counts] { view_.SetSwarmCounts(counts.seeders, counts.leechers); });
}

// New connections are made on this torrent's own thread, one at a time, so two announces that
// name the same address never both add it.
// On the announce thread: the failure stays in sight until an announce is accepted, and the
// tracker is asked again after `retryMs`.
void Torrent::ReportTrackerFailure(const std::string& reason, int retryMs) {
    const TorrentError failure = TorrentPresenter::TrackerFailed(reason);
    ReportError(failure);
    OnUiThread([this, failure, retryMs] {
        presenter_.ShowTrackerFailure(failure);
        // The single-shot timer is restarted on the engine thread, which owns it.
        announceTimer_.start(retryMs);
    });
}

void Torrent::OnAnnounceAccepted(
    std::vector<std::tuple<std::string, uint16_t, std::optional<PeerId>>> peers,
    int32_t nextDelayMs) {
    // Counted on the worker before posting, and used by the posted call to refresh progress.
    bool complete = CountIncompletePieces() == 0;
    OnUiThread([this, complete, peers = std::move(peers), nextDelayMs] {
        presenter_.ClearTrackerFailure();
        if (complete)
            UpdateProgress();
        announceTimer_.start(nextDelayMs);
        // Every peer is added first and then all are started in one pass.
        for (const auto& [address, port, peerId] : peers) {
            AddTrackerPeer(address, port, peerId ? &*peerId : nullptr);
        }
        StartNewPeers();
    });
}

// ---------------------------------------------------------------------------------------------
// Threads

bool Torrent::OnOwnThread() const {
    return OnEngineThread(*this);
}

void Torrent::OnUiThread(std::function<void()> action) {
    // On the engine thread the action runs at once, before this call returns.
    if (OnOwnThread()) {
        action();
    } else {
        // Calls still queued when the torrent goes are dropped with it.
        workerQueue_.Post(std::move(action));
    }
}

void Torrent::SetActivity(TorrentActivity activity) {
    OnUiThread([this, activity] {
        activity_ = activity;
        presenter_.ShowActivity(activity);
    });
}

void Torrent::ReportError(const TorrentError& error) {
    OnUiThread([this, error] {
        activity_ = TorrentActivity::Failed;
        lastError_ = error;
        presenter_.ShowError(error);
        if (observer_ != nullptr)
            observer_->OnErrorReported(error);
    });
}

// The first reason counts: what follows a stop is a consequence of it.
void Torrent::ReportStop(StopReason reason) {
    ZELVORA_ASSERT_ENGINE_THREAD(*this);
    if (stopReason_ != StopReason::None)
        return;
    stopReason_ = reason;
    if (observer_ != nullptr)
        observer_->OnStopped(reason);
}

void Torrent::SetMode(TorrentMode mode) {
    // exchange returns the previous mode, so setting the mode it already had reports nothing.
    if (mode_.exchange(mode) != mode)
        NotifyModeChange();
}

// Workers change the mode; the observer hears of it on this thread, once per mode it sees.
void Torrent::NotifyModeChange() {
    OnUiThread([this] {
        // Reads the mode when the call runs, not when it was posted. Several quick changes may
        // therefore be reported as only the last one, and `notifiedMode_` suppresses repeats.
        const TorrentMode mode = mode_.load();
        if (mode == notifiedMode_)
            return;
        notifiedMode_ = mode;
        if (observer_ != nullptr)
            observer_->OnModeChanged(mode);
    });
}

void Torrent::ShowError(const std::string& text) {
    OnUiThread([this, text] { view_.ShowError(text); });
}

// A worker waits for the user's answer without holding any lock; destroying the torrent ends
// the wait with "No", which makes every caller stop without touching the data.
bool Torrent::Ask(const std::string& text) {
    // On the engine thread the user is asked directly.
    if (OnOwnThread())
        return view_.AskYesNo(text);
    auto pending = std::make_shared<PendingAnswer>();
    workerQueue_.Post([this, pending, text] {
        bool yes = view_.AskYesNo(text);
        std::lock_guard guard(pending->lock);
        pending->yes = yes;
        pending->answered.notify_all();
    });
    std::unique_lock guard(pending->lock);
    // Returns false when stop is requested before an answer arrives, so Ask then answers no.
    bool answered = pending->answered.wait(guard, stop_.get_token(),
                                           [&pending] { return pending->yes.has_value(); });
    return answered && *pending->yes;
}

void Torrent::StartWorker(std::function<void()> body) {
    // Finished workers are pruned first; joining a finished thread returns at once.
    std::erase_if(workers_, [](const Worker& worker) { return worker.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{done, std::jthread([body = std::move(body), done] {
                                  body();
                                  done->store(true);
                              })});
}

bool Torrent::HasRunningWorkers() const {
    return std::any_of(workers_.begin(), workers_.end(),
                       [](const Worker& worker) { return !worker.done->load(); });
}

// ---------------------------------------------------------------------------------------------
// Pieces

// Shades a Missing or Complete cell by how many peers have the piece.
void Torrent::DrawCell(uint32_t piece) {
    // Requested and partial pieces keep their own drawing.
    const uint8_t state = book_.GetPieceState(piece);
    if (state != kPieceMissing && state != kPieceComplete)
        return;
    presenter_.DrawPieceCell(piece, state == kPieceMissing, book_.GetAvailability(piece),
                             book_.GetPeakAvailability());
}

void Torrent::DrawPartialCell(uint32_t piece) {
    presenter_.DrawPartialCell(piece);
}

void Torrent::DrawBlockFraction(uint32_t piece, float received) {
    presenter_.DrawBlockFraction(piece, received);
}

double Torrent::GetCompletedPercent() const {
    TorrentMode mode = mode_.load();
    // 0 until the torrent runs, and for an empty torrent, which also avoids dividing by zero.
    // Worked example: 250 of 1000 bytes complete gives 25.0.
    if ((mode != TorrentMode::Running && mode != TorrentMode::Finished) || GetTotalSize() == 0) {
        return 0.0;
    }
    return static_cast<double>(book_.GetCompleteBytes()) * 100.0 /
           static_cast<double>(GetTotalSize());
}

void Torrent::AssignFileRanks() {
    if (!IsMultiFile())
        return;
    std::vector<PiecePicker::FileSpan> spans;
    spans.reserve(GetFiles().size());
    for (const TorrentFile& file : GetFiles())
        spans.push_back({file.firstPiece, file.pieceCount});
    picker_.AssignFileRanks(spans, {fileOrder_.begin(), fileOrder_.end()});
}

void Torrent::SetPriorities(const std::vector<uint32_t>& fileOrder, uint32_t prioritizedCount,
                            bool enabled) {
    // The order must be a permutation of 0 … n-1: {2, 0, 1} sorts to {0, 1, 2} and passes, while
    // {0, 0, 2} fails at index 1.
    std::vector<uint32_t> sorted(fileOrder);
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (sorted[i] != i)
            return;  // not a permutation of the file indices
    }
    // Anything other than one entry per file is rejected as well, leaving the current order in
    // place.
    if (sorted.size() != GetFiles().size() || sorted.size() != fileOrder_.size())
        return;
    std::copy(fileOrder.begin(), fileOrder.end(), fileOrder_.begin());
    prioritizedFileCount_ = prioritizedCount;
    prioritiesEnabled_ = enabled;
    // The ranks are reassigned and the picker resorted only when priorities are switched on.
    picker_.UseFileRanks(enabled);
    if (enabled) {
        AssignFileRanks();
        picker_.Resort();
    }
}

void Torrent::AddUploaded(uint64_t count) {
    uploaded_ += count;
}

void Torrent::AddDownloaded(uint64_t count) {
    downloaded_ += count;
    // The time of the last data feeds the remaining-time estimate.
    lastDataTime_.store(TickCount());
}

void Torrent::BroadcastHave(uint32_t piece) {
    for (Client* peer : PeerSnapshot()) {
        if (!peer->IsShutDown())
            peer->SendHave(piece);
    }
}

void Torrent::BroadcastCancel(uint32_t piece, uint32_t block) {
    for (Client* peer : PeerSnapshot()) {
        if (!peer->IsShutDown())
            peer->CancelRequest(piece, block, true);
    }
}

void Torrent::RecordBlockSender(uint32_t piece, const Client& sender) {
    blame_.RecordSender(piece, {sender.Address(), sender.Port()});
}

void Torrent::ForgetBlockSenders(uint32_t piece) {
    blame_.PieceVerified(piece);
}

void Torrent::BlameFailedPiece(uint32_t piece) {
    // PieceFailed returns the endpoints to ban; every peer matching one of them by address and
    // port is removed.
    for (const PeerBlame::Endpoint& banned : blame_.PieceFailed(piece)) {
        for (Client* peer : PeerSnapshot()) {
            if (!peer->IsShutDown() && peer->Address() == banned.first &&
                peer->Port() == banned.second) {
                RemovePeer(peer);
            }
        }
    }
}

bool Torrent::IsBanned(const std::string& address, uint16_t port) const {
    return blame_.IsBanned({address, port});
}

void Torrent::OnDownloadComplete() {
    book_.ClearActivePieces();
    // The next announce reports the completion.
    completionToReport_.store(true);
    SwitchToSeeding();
}

// ---------------------------------------------------------------------------------------------
// Peer set

uint32_t Torrent::GetPeerCount() const {
    return static_cast<uint32_t>(peers_.size());
}

// Plain pointers that stay valid for the rest of the current call even if peers are removed
// meanwhile, since removed peers wait in the graveyard. That is why walkers test IsShutDown rather
// than membership.
std::vector<Client*> Torrent::PeerSnapshot() const {
    std::vector<Client*> snapshot;
    snapshot.reserve(peers_.size());
    for (const auto& peer : peers_)
        snapshot.push_back(peer.get());
    return snapshot;
}

void Torrent::AddTrackerPeer(const std::string& address, uint16_t port, const PeerId* peerId) {
    // One connection per endpoint: peers sharing an address (loopback, one NAT) differ by port.
    bool known = std::any_of(peers_.begin(), peers_.end(), [&address, port](const auto& peer) {
        return peer->Address() == address && peer->Port() == port;
    });
    if (known || blame_.IsBanned({address, port}))
        return;
    // Each address not yet connected is a socket and a connection attempt; trackers may name
    // any number of them, announce after announce.
    const auto waiting = std::count_if(peers_.begin(), peers_.end(), [](const auto& peer) {
        return !peer->IsShutDown() && peer->GetState() != Client::Connected;
    });
    if (static_cast<std::size_t>(waiting) >= kMaxUnconnectedPeers)
        return;
    peers_.push_back(MakeTracked<Client>("Client", *this, address, port, peerId));
}

void Torrent::StartNewPeers() {
    // Connecting can fail at once and remove the peer; the snapshot keeps the walk valid.
    for (Client* peer : PeerSnapshot()) {
        if (!peer->IsShutDown() && peer->GetState() == Client::New)
            peer->Connect();
    }
}

// A second connection from an address that is already connected (or known but not started)
// is closed at once; one from an address we are still connecting to is kept, since either of
// the two may be the one that works. A banned address is closed at once as well.
void Torrent::AddIncomingPeer(TrackedPtr<DataSocket> socket) {
    if (!socket)
        return;
    const std::string address = socket->Address();
    bool duplicate = std::any_of(peers_.begin(), peers_.end(), [&address](const auto& peer) {
        return peer->Address() == address && peer->GetState() != Client::Connecting;
    });
    if (duplicate || blame_.IsAddressBanned(address)) {
        socket->Close();
        return;
    }
    peers_.push_back(MakeTracked<Client>("Client", *this, address, socket->Port(), nullptr));
    peers_.back()->Adopt(std::move(socket));
}

void Torrent::BuryPeer(std::vector<TrackedPtr<Client>>::iterator position) {
    // One queued clear is posted per batch: peers buried before it runs are freed together.
    if (graveyard_.empty()) {
        QMetaObject::invokeMethod(
            this, [this] { graveyard_.clear(); }, Qt::QueuedConnection);
    }
    // Moved out before the erase, which invalidates `position`.
    graveyard_.push_back(std::move(*position));
    peers_.erase(position);
}

void Torrent::RemovePeer(Client* client) {
    ZELVORA_ASSERT_ENGINE_THREAD(*this);
    auto found = std::find_if(peers_.begin(), peers_.end(),
                              [client](const auto& peer) { return peer.get() == client; });
    if (found == peers_.end())
        return;
    view_.RemovePeerRow(client);
    // Read before Shutdown. Only a connected peer's removal refreshes the picker order, the
    // progress and the peak availability.
    const bool wasConnected = client->GetState() == Client::Connected;
    client->Shutdown();
    DequeueWaiting(client);
    BuryPeer(found);
    if (wasConnected) {
        picker_.Resort();
        UpdateProgress();
        book_.RecomputePeakAvailability();
    }
}

void Torrent::DisconnectPeers(const std::vector<const Client*>& clients) {
    for (const Client* client : clients)
        RemovePeer(const_cast<Client*>(client));
}

bool Torrent::AcceptsPeers() const {
    TorrentMode mode = mode_.load();
    return mode == TorrentMode::Running || mode == TorrentMode::Finished;
}

// ---------------------------------------------------------------------------------------------
// Upload slots, rate sharing and pause

void Torrent::Rechoke() {
    // While paused, slots are left as they are.
    if (paused_)
        return;
    std::vector<Client*> peers;
    for (Client* peer : PeerSnapshot()) {
        if (!peer->IsShutDown())
            peers.push_back(peer);
    }
    UploadSlots::Rechoke(peers, uploadQueue_, unchokedCount_, GetInt(setting::kMaxUploads));
}

void Torrent::EnqueueWaiting(Client* client) {
    if (std::find(uploadQueue_.begin(), uploadQueue_.end(), client) == uploadQueue_.end()) {
        uploadQueue_.push_back(client);
    }
}

void Torrent::DequeueWaiting(Client* client) {
    std::erase(uploadQueue_, client);
}

int32_t Torrent::GetUploadAllowance() const {
    int64_t sum = 0;
    for (const auto& peer : peers_) {
        if (!peer->IsShutDown() && !peer->WeChoke())
            sum += peer->GetUploadLimit();
    }
    // Summed in 64 bits and clamped to the int32 maximum.
    return static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
}

void Torrent::ShareUploadRate(int32_t share) {
    std::vector<Client*> peers;
    for (Client* peer : PeerSnapshot()) {
        if (!peer->IsShutDown())
            peers.push_back(peer);
    }
    UploadSlots::Share(peers, unchokedCount_, share);
}

void Torrent::SendKeepAlives() {
    for (Client* peer : PeerSnapshot()) {
        if (!peer->IsShutDown())
            peer->SendKeepAlive();
    }
}

void Torrent::Pause() {
    paused_ = true;
    for (Client* peer : PeerSnapshot()) {
        if (!peer->IsShutDown())
            peer->Pause();
    }
}

void Torrent::Resume() {
    paused_ = false;
    for (Client* peer : PeerSnapshot()) {
        if (!peer->IsShutDown())
            peer->Resume();
    }
}

// ---------------------------------------------------------------------------------------------
// The row in the main list

bool Torrent::HasIncomingPeer() const {
    return std::any_of(peers_.begin(), peers_.end(),
                       [](const auto& peer) { return !peer->IsShutDown() && peer->IsIncoming(); });
}

void Torrent::ShowProgressIcon(uint64_t done, bool withTile) {
    TorrentStatus status;
    status.bytesDone = done;
    status.bytesTotal = GetTotalSize();
    TorrentPresenter::ProgressFacts facts;
    facts.writeFailure = &storageFailure_;
    facts.readFailure = &readFailure_;
    // Both facts matter only while data is still missing.
    facts.someMissingUnavailable = done != status.bytesTotal && book_.SomeMissingPieceUnavailable();
    facts.incomingPeer = done != status.bytesTotal && HasIncomingPeer();
    const TorrentActivity shown = presenter_.ShowProgress(status, facts, withTile);
    // None means the presenter left the activity as it was.
    if (shown != TorrentActivity::None)
        activity_ = shown;
}

void Torrent::UpdateProgress() {
    TorrentMode mode = mode_.load();
    // While checking, nothing is shown here; the check reports its own progress.
    if (mode == TorrentMode::WaitingToCheck) {
        SetActivity(TorrentActivity::Waiting);
    } else if (mode != TorrentMode::Checking) {
        if (GetPieceCount() == 0) {
            SetActivity(TorrentActivity::NoPieces);
        } else {
            uint64_t done = book_.GetDoneBytes();
            ShowProgressIcon(done, true);
            presenter_.ShowProgressBar(Status());
        }
    }
    if (paused_)
        presenter_.ShowPaused();
    PlaceProgressBar();
    view_.UpdateTray(GetCompletedPercent());
}

void Torrent::PlaceProgressBar() {
    view_.PlaceProgressBar();
}

TorrentStatus Torrent::Status() const {
    TorrentStatus status;
    status.mode = mode_.load();
    status.activity = activity_;
    status.paused = paused_;
    status.bytesDone = book_.GetDoneBytes();
    status.bytesTotal = GetTotalSize();
    status.downloaded = downloaded_.load();
    status.uploaded = uploaded_.load();
    status.downloadRate = downloadRate_;
    status.uploadRate = uploadRate_;
    status.averageDownloadRate = averageDownloadRate_;
    status.averageUploadRate = averageUploadRate_;
    status.seeds = seedCount_;
    status.peers = partialPeerCount_;
    status.availability = availability_;
    status.secondsLeft = secondsLeft_;
    status.lastError = lastError_;
    status.stopReason = stopReason_;
    return status;
}

void Torrent::RefreshStatistics() {
    // All four rates are rebuilt from scratch each time from the live peers.
    downloadRate_ = uploadRate_ = averageDownloadRate_ = averageUploadRate_ = 0;
    int32_t seeds = 0;
    int32_t partial = 0;
    double completion = 0.0;
    for (Client* peer : PeerSnapshot()) {
        if (peer->IsShutDown())
            continue;
        peer->UpdateRow();
        if (peer->IsShutDown())
            continue;  // timed out and removed while updating its row
        downloadRate_ += peer->CurrentDownloadRate();
        uploadRate_ += peer->CurrentUploadRate();
        averageDownloadRate_ += peer->DownloadRate();
        averageUploadRate_ += peer->UploadRate();
        // Seeds are counted apart; only connected peers still downloading add to availability.
        if (peer->IsSeed()) {
            ++seeds;
        } else if (peer->GetState() == Client::Connected) {
            ++partial;
            completion += peer->PeerCompletion();
        }
    }
    view_.SortPeerRows();
    seedCount_ = seeds;
    partialPeerCount_ = partial;
    // The mean completion of those peers times 100. Worked example: completions of 0.5 and 0.3
    // give 40.0.
    availability_ = partial == 0 ? 0.0 : completion / partial * 100.0;
    secondsLeft_ = EstimateSecondsLeft();
    presenter_.ShowStatistics(Status());

    TorrentMode mode = mode_.load();
    if (mode != TorrentMode::Checking && mode != TorrentMode::WaitingToCheck &&
        GetPieceCount() > 0) {
        ShowProgressIcon(book_.GetDoneBytes(), false);
    }
    if (paused_)
        presenter_.ShowPaused();
}

// From the average rate since the check ended up to the last data received; none before any
// data came.
std::optional<uint32_t> Torrent::EstimateSecondsLeft() const {
    const uint32_t start = startTime_.load();
    // Milliseconds from the end of the check to the last data received; the unsigned difference
    // stays right across a tick wrap.
    const uint32_t elapsed = lastDataTime_.load() - start;
    if (!started_.load() || elapsed == 0 || TickCount() == start)
        return std::nullopt;
    // Bytes per second. Worked example: 10000000 bytes over 20000 ms is 500000 B/s, and 5000000
    // bytes left then gives 10 seconds.
    const auto rate =
        static_cast<uint64_t>(static_cast<double>(downloaded_.load()) / (elapsed / 1000.0));
    if (rate == 0)
        return std::nullopt;
    // Clamped to the largest 32-bit value.
    return static_cast<uint32_t>(
        std::min<uint64_t>(GetBytesLeft() / rate, std::numeric_limits<uint32_t>::max()));
}

}  // namespace zelvora
