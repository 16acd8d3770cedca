/*
 * Maps one torrent's byte stream onto its data files. Transfer finds the file holding a stream
 * position by bisection, then reads or writes chunk by chunk across file boundaries, stopping at
 * the first short transfer with a fault that names the file. WritePieceData feeds a piece's
 * running digest only when the write stays inside that piece; otherwise it forgets the digest of
 * every piece the write touched. HashWrittenPiece then either resumes a kept digest or starts
 * afresh, and ContinueDigest reads back only the bytes the digest has not seen. SetUp sizes the
 * handle table to the file table, so descriptors and transfers index both in step.
 */
#include "engine/Storage.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/Sha1.h"
#include "engine/FileSystem.h"

namespace zelvora {

namespace {}  // namespace

Storage::Storage(FileSystem& fileSystem) : fileSystem_(&fileSystem) {}

// Replaces the whole table: handles from any earlier table are dropped, and one default handle is
// made per new file, so indices into `files_` and `handles_` always agree.
void Storage::SetUp(std::string destination, std::vector<TorrentFile> files, PieceGeometry geometry,
                    bool namedInFull) {
    destination_ = std::move(destination);
    files_ = std::move(files);
    handles_.clear();
    handles_.resize(files_.size());
    geometry_ = geometry;
    namedInFull_ = namedInFull;
}

// Single-file torrents are set up with `namedInFull` true and multi-file ones with false, so the
// first name the whole path and the second the path inside the torrent.
std::string Storage::FaultName(std::size_t file) const {
    return namedInFull_ ? FullPath(file) : files_[file].path;
}

void Storage::SetDescriptor(std::size_t file, int descriptor) {
    handles_[file] = FileHandle(*fileSystem_, descriptor);
}

void Storage::CloseAll() {
    for (FileHandle& handle : handles_)
        handle.Close();
}

// Each handle is closed before its replacement descriptor is stored, so a file is never open twice
// through this table.
void Storage::ReopenReadOnly() {
    for (std::size_t i = 0; i < files_.size(); ++i) {
        handles_[i].Close();
        SetDescriptor(i, fileSystem_->Open(FullPath(i), O_RDONLY, 0));
    }
}

bool Storage::Read(std::span<uint8_t> into, uint64_t position, StorageFault& fault) const {
    return Transfer(position, into.size(), into.data(), nullptr, fault);
}

bool Storage::Write(std::span<const uint8_t> bytes, uint64_t position, StorageFault& fault) {
    return Transfer(position, bytes.size(), nullptr, bytes.data(), fault);
}

// Worked example with file A at offset 0, length 100 and file B at offset 100, length 50: a
// 30-byte transfer at position 90 finds A first, moves min(100-90, 30) = 10 bytes at file position
// 90, then moves the remaining 20 bytes into B at file position 0.
bool Storage::Transfer(uint64_t position, std::size_t length, uint8_t* readInto,
                       const uint8_t* writeFrom, StorageFault& fault) const {
    // Files lie in stream order; the first that can hold the position is found by bisection.
    auto file = std::partition_point(
        files_.begin(), files_.end(),
        [position](const TorrentFile& f) { return f.offset + f.length <= position; });
    std::size_t done = 0;
    for (; file != files_.end() && done < length; ++file) {
        // Skips files that cannot hold the current position, such as zero-length files the walk
        // passes over.
        if (position < file->offset || position >= file->offset + file->length)
            continue;
        const auto index = static_cast<std::size_t>(file - files_.begin());
        const int descriptor = Descriptor(index);
        const uint64_t at = position - file->offset;
        const auto chunk = static_cast<std::size_t>(
            std::min<uint64_t>(file->offset + file->length - position, length - done));
        int error = 0;
        const std::size_t moved =
            writeFrom != nullptr
                ? fileSystem_->WriteFully(descriptor, writeFrom + done, chunk, at, error)
                : fileSystem_->ReadFully(descriptor, readInto + done, chunk, at, error);
        position += moved;
        done += moved;
        // A short read or write ends the whole transfer. An error number of 0 means the file
        // simply held fewer bytes than asked, which is reported as ENODATA.
        if (moved != chunk) {
            fault = {FaultName(index), error != 0 ? error : ENODATA};  // 0: the file ends early
            return false;
        }
    }
    // Reached when the files ran out before `length` bytes were moved; the fault then has an empty
    // path.
    if (done == length)
        return true;
    fault = {std::string(), EINVAL};  // beyond the end of the torrent
    return false;
}

bool Storage::WritePieceData(uint32_t piece, uint32_t offset, std::span<const uint8_t> bytes,
                             StorageFault& fault) {
    const uint64_t position = geometry_.PositionOf(piece, offset);
    const bool written = Write(bytes, position, fault);
    const auto length = static_cast<uint32_t>(bytes.size());
    // The digest is fed only by a successful write that ends within this piece. Anything reaching
    // into the next piece takes the path below.
    if (written && uint64_t{offset} + length <= geometry_.PieceLength(piece)) {
        digests_.Written(piece, offset, bytes.data(), length);
        return true;
    }
    // A failed write, or one running on into the following pieces: their data changed in a way
    // no running digest followed.
    const uint32_t last = geometry_.PieceAt(position + std::max(length, 1U) - 1);
    // Bounded by the piece count so that a write running past the last piece forgets nothing
    // beyond it.
    for (uint32_t i = piece; i <= last && i < geometry_.PieceCount(); ++i)
        digests_.Forget(i);
    return written;
}

// Reads a slice at a time and hashes each slice right after it was read, while it is still in
// the processor's cache: hashing a whole piece after reading it would fetch every byte from
// memory twice.
void Storage::ContinueDigest(uint32_t piece, PieceDigests::Running& digest,
                             std::span<uint8_t> buffer) const {
    // 256 KiB per read and hash step.
    constexpr uint32_t kSlice = 256 * 1024;
    const uint32_t length = geometry_.PieceLength(piece);
    // Resumes where the digest stopped, and the buffer only holds what is left, hence the `offset
    // - from` index. Worked example: a 1048576-byte piece with 307200 bytes hashed reads slices of
    // 262144, 262144 and 217088 bytes into buffer positions 0, 262144 and 524288.
    const uint32_t from = std::min(digest.hashed, length);
    for (uint32_t offset = from; offset < length; offset += kSlice) {
        const uint32_t slice = std::min(kSlice, length - offset);
        std::span<uint8_t> into = buffer.subspan(offset - from, slice);
        StorageFault ignored;
        (void)Read(into, geometry_.PositionOf(piece, offset), ignored);
        Sha1Input(&digest.context, into.data(), slice);
    }
}

// Starts from an empty digest, so `buffer` must hold the whole piece.
PieceDigest Storage::HashPiece(uint32_t piece, std::span<uint8_t> buffer) const {
    PieceDigests::Running digest;
    Sha1Reset(&digest.context);
    ContinueDigest(piece, digest, buffer);
    PieceDigest result{};
    Sha1Result(&digest.context, result.data());
    return result;
}

PieceDigest Storage::HashWrittenPiece(uint32_t piece) {
    // What arrived in order was hashed as it was written; only the rest is read back.
    PieceDigests::Running digest;
    // Take hands over the piece's running digest, if one was kept, so a later hash of the same
    // piece starts from the files again.
    if (std::optional<PieceDigests::Running> running = digests_.Take(piece)) {
        digest = *running;
    } else {
        Sha1Reset(&digest.context);
    }
    const uint32_t length = geometry_.PieceLength(piece);
    // Sized to the part not yet hashed. When every byte arrived in order, the buffer is empty and
    // ContinueDigest reads nothing.
    TrackedArray<uint8_t> rest(TrackTag("char"), length - std::min(digest.hashed, length));
    ContinueDigest(piece, digest, {rest.data(), rest.size()});
    PieceDigest result{};
    Sha1Result(&digest.context, result.data());
    return result;
}

bool Storage::PieceFilesPresent(uint32_t piece, StorageFault& fault) const {
    // Only a descriptor whose file has no links left counts as missing. A closed descriptor or a
    // failed fstat is let through as present.
    auto present = [](int descriptor) {
        struct stat info {};
        return descriptor < 0 || ::fstat(descriptor, &info) != 0 || info.st_nlink > 0;
    };
    const uint64_t start = geometry_.PositionOf(piece, 0);
    const uint64_t end = start + geometry_.PieceLength(piece);
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const TorrentFile& file = files_[i];
        // Empty files and files that end before the piece or start after it hold none of its
        // bytes.
        if (file.length == 0 || file.offset + file.length <= start || file.offset >= end)
            continue;
        if (!present(Descriptor(i))) {
            fault = {FaultName(i), ENOENT};
            return false;
        }
    }
    return true;
}

}  // namespace zelvora
