/*
 * Readies a torrent's data files on the check thread, then hashes its pieces. PrepareDataFiles
 * walks the storage's files in order: a file of the right size stays open, a wrong size is resized
 * once the user agrees, and a missing one is created through AllocateFile. ReserveLength, shared
 * by both, reserves space and falls back to a sparse length. CheckAllPieces hashes each piece into
 * one reused buffer and stores its state in the book. Steps poll the host's stop request, and
 * failures reach the host as typed errors or questions.
 */
#include "engine/FileCheck.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "core/Format.h"
#include "core/Tracked.h"
#include "engine/FileSystem.h"
#include "engine/Metainfo.h"
#include "engine/PieceBook.h"
#include "engine/Storage.h"
#include "engine/ThreadChecks.h"
#include "engine/TorrentPresenter.h"

namespace zelvora {

namespace {

// A descriptor fstat cannot read counts as 0 bytes, so it matches only a file expected to be
// empty.
uint64_t SizeOf(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0)
        return 0;
    return static_cast<uint64_t>(info.st_size);
}

bool IsDiskFull(int error) {
    return error == ENOSPC || error == EDQUOT;
}

// Keeps the trailing slash: "a/b/c" gives "a/b/", and a path without a slash gives an empty
// string, which AllocateFile takes as no folder to make.
std::string ParentFolder(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

FileCheck::FileCheck(Host& host, Storage& storage, PieceBook& book, const Metainfo& info,
                     const QObject& workerThreadOwner)
    : host_(host), storage_(storage), book_(book), info_(info), owner_(workerThreadOwner) {}

void FileCheck::LeaveCheck(const TorrentError& error) {
    if (!host_.CheckStopRequested())
        host_.LeaveCheck(error);
}

// checkNeeded is written only on success. With no files at all it comes out false, since 0 new
// files equals 0 files.
bool FileCheck::PrepareDataFiles(bool& checkNeeded) {
    FileSystem& fileSystem = storage_.GetFileSystem();
    const std::vector<TorrentFile>& files = storage_.GetFiles();
    std::size_t newFiles = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (host_.CheckStopRequested())
            return false;
        const TorrentFile& file = files[i];
        const std::string full = storage_.FullPath(i);
        const int opened = fileSystem.Open(full, O_RDWR, 0);
        // errno is taken at once, before later calls can change it; it decides below between
        // creating the file and leaving it alone.
        const int error = opened < 0 ? errno : 0;
        storage_.SetDescriptor(i, opened);
        const int existing = storage_.Descriptor(i);
        if (existing >= 0 && SizeOf(existing) == file.length)
            continue;
        if (existing >= 0) {
            // Closed before asking, as ResizeFile reopens the file through a descriptor of its
            // own.
            storage_.Close(i);
            if (!host_.AskDuringCheck(TorrentPresenter::SizeQuestion(file.path))) {
                LeaveCheck(TorrentPresenter::Aborted());
                return false;
            }
            ResizeFile(full, file.length);
        } else if (error == ENOENT) {
            ++newFiles;
            if (!AllocateFile(file.path, file.length, file.offset)) {
                LeaveCheck(TorrentPresenter::Aborted());
                return false;
            }
        }
        // A file that exists but cannot be opened is left alone: creating it anew is for
        // missing files only.
        const int flags = error == ENOENT || error == 0 ? O_RDWR | O_CREAT : O_RDWR;
        storage_.SetDescriptor(i, fileSystem.Open(full, flags, 0666));
        if (storage_.Descriptor(i) < 0) {
            LeaveCheck(TorrentPresenter::OpenFailed(storage_.FaultName(i)));
            return false;
        }
    }
    // Files just created hold nothing worth hashing.
    checkNeeded = newFiles != files.size();
    return true;
}

// Pieces are checked in index order; a stop leaves the later pieces with whatever state they had.
void FileCheck::CheckAllPieces() {
    ZELVORA_ASSERT_WORKER_THREAD(owner_);
    host_.ShowCheckActivity(TorrentActivity::Waiting);
    const PieceGeometry& geometry = info_.GetGeometry();
    TrackedArray<uint8_t> buffer(TrackTag("char"), geometry.NominalPieceLength());
    const uint32_t count = geometry.PieceCount();
    host_.ShowCheckStarted(count);
    for (uint32_t i = 0; i < count && !host_.CheckStopRequested(); ++i) {
        const bool good =
            info_.IsPieceHash(i, storage_.HashPiece(i, {buffer.data(), buffer.size()}));
        book_.StorePieceState(i, good ? kPieceComplete : kPieceMissing);
        // With 4 pieces, piece 0 reports 0 and piece 3 reports 75; with 0 pieces the loop never
        // runs, so nothing divides by zero.
        host_.ShowPieceChecked(i, good, i * 100.0 / count);
        // Leaves the disk and a processor to the rest of the system between pieces.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FileCheck::MarkPiecesMissing(uint64_t offset, uint64_t length) {
    const PieceGeometry& geometry = info_.GetGeometry();
    if (length == 0 || geometry.PieceCount() == 0)
        return;
    // These are the pieces holding the span's first and last byte; the min keeps last inside the
    // piece count when the span runs past the end.
    const uint32_t first = geometry.PieceAt(offset);
    const uint32_t last =
        std::min(geometry.PieceAt(offset + length - 1), geometry.PieceCount() - 1);
    for (uint32_t i = first; i <= last; ++i)
        book_.StorePieceState(i, kPieceMissing);
    host_.ShowPiecesMissing(first, last);
}

bool FileCheck::ReportLengthError(int error, const std::string& diskFullName, const char* failure) {
    // A full disk is shown and returns false without asking; any other error asks whether to go on
    // and returns the answer.
    if (IsDiskFull(error)) {
        host_.ShowCheckError(TorrentPresenter::DiskFullMessage(diskFullName));
        return false;
    }
    return host_.AskDuringCheck(TorrentPresenter::GoOnAfterErrorQuestion(failure, error));
}

bool FileCheck::AllocateFile(const std::string& path, uint64_t length, uint64_t offset) {
    FileSystem& fileSystem = storage_.GetFileSystem();
    host_.ShowCheckActivity(TorrentActivity::Allocating);
    const std::string full = storage_.GetDestination() + path;
    const std::string parent = ParentFolder(full);
    if (!parent.empty())
        fileSystem.MakeFolder(parent);
    const int descriptor = fileSystem.Open(full, O_WRONLY | O_CREAT, 0666);
    int error = descriptor < 0 ? errno : 0;
    // The pieces are marked missing whether or not the file could be created.
    MarkPiecesMissing(offset, length);
    if (descriptor >= 0) {
        error = ReserveLength(descriptor, length);
        fileSystem.Close(descriptor);
    }
    if (error == 0)
        return true;
    // The torrent-relative path names the file in the disk-full message.
    return ReportLengthError(error, path, TorrentPresenter::AllocatingFailure());
}

// A file extended sparsely takes no space until it is written, so a full disk would only show
// as failed writes in the middle of the download; reserved space shows it now.
int FileCheck::ReserveLength(int descriptor, uint64_t length) {
    // The cut comes first because Allocate only extends: a 10 MB file wanted at 4 MB is cut to 4
    // MB, then reserved. A 2 MB file skips the cut, and the reserve extends it. A length of 0 ends
    // right after the cut.
    FileSystem& fileSystem = storage_.GetFileSystem();
    if (length == 0 || SizeOf(descriptor) > length) {
        const int error = fileSystem.SetLength(descriptor, length);
        if (error != 0 || length == 0)
            return error;
    }
    const int error = fileSystem.Allocate(descriptor, length);
    // Never zeros written instead: on a large torrent that takes as long as the download.
    return error == EOPNOTSUPP ? fileSystem.SetLength(descriptor, length) : error;
}

bool FileCheck::ResizeFile(const std::string& fullPath, uint64_t length) {
    FileSystem& fileSystem = storage_.GetFileSystem();
    const int descriptor = fileSystem.Open(fullPath, O_WRONLY | O_CREAT, 0666);
    if (descriptor < 0)
        return false;
    const int error = ReserveLength(descriptor, length);
    fileSystem.Close(descriptor);
    if (error == 0)
        return true;
    return ReportLengthError(error, fullPath, TorrentPresenter::ResizingFailure());
}

}  // namespace zelvora
