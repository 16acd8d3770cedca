#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/FileHandle.h"
#include "engine/PieceDigests.h"
#include "engine/PieceGeometry.h"

namespace zelvora {

class FileSystem;

struct TorrentFile {
    std::string path;  // relative to the destination folder, components joined with "/"
    uint64_t length = 0;
    uint64_t offset = 0;  // of the file's first byte in the torrent's byte stream
    uint32_t firstPiece = 0;
    uint32_t pieceCount = 0;
};

// Where a transfer between a piece and the data files stopped short: the file, named as the
// status texts name it, and the system's error number.
struct StorageFault {
    std::string path;
    int error = 0;
};

using PieceDigest = std::array<uint8_t, 20>;

// The data files of one torrent laid end to end as its byte stream: the file table, a
// descriptor per file, reads and writes that may cross file boundaries, and the running
// digests of the pieces being written. A single-file torrent is a table of one file.
class Storage {
  public:
    explicit Storage(FileSystem& fileSystem);

    // The files in stream order with their lengths and offsets; `destination` ends with "/".
    // Faults name the files by their full path when `namedInFull`, else by their table path.
    void SetUp(std::string destination, std::vector<TorrentFile> files, PieceGeometry geometry,
               bool namedInFull);
    void SetFileSystem(FileSystem& fileSystem) { fileSystem_ = &fileSystem; }
    FileSystem& GetFileSystem() const { return *fileSystem_; }

    const std::string& GetDestination() const { return destination_; }
    const std::vector<TorrentFile>& GetFiles() const { return files_; }
    std::string FullPath(std::size_t file) const { return destination_ + files_[file].path; }
    // The file as status texts and faults name it.
    std::string FaultName(std::size_t file) const;

    // The descriptor of a file; -1 while it is closed.
    int Descriptor(std::size_t file) const { return handles_[file].Get(); }
    void SetDescriptor(std::size_t file, int descriptor);
    void Close(std::size_t file) { handles_[file].Close(); }
    void CloseAll();
    // Seeding only reads: every file is opened anew read-only.
    void ReopenReadOnly();

    // Every byte of the span from the stream position, or false with the fault.
    [[nodiscard]] bool Read(std::span<uint8_t> into, uint64_t position, StorageFault& fault) const;
    [[nodiscard]] bool Write(std::span<const uint8_t> bytes, uint64_t position,
                             StorageFault& fault);
    // Writes data of a piece and feeds the piece's running digest with it when it lies within
    // the piece; what the digest cannot follow is forgotten so that a later hash reads it back.
    [[nodiscard]] bool WritePieceData(uint32_t piece, uint32_t offset,
                                      std::span<const uint8_t> bytes, StorageFault& fault);

    // The piece's digest as the files hold it: read into `buffer` (a piece long) a slice at a
    // time. Bytes that cannot be read hash as whatever the buffer held, so they never match.
    PieceDigest HashPiece(uint32_t piece, std::span<uint8_t> buffer) const;
    // The same from the piece's running digest: only what it has not seen is read back.
    PieceDigest HashWrittenPiece(uint32_t piece);

    // False, with the fault, when a file holding part of the piece was removed while open: it
    // still takes every write, into a file that no longer has a name.
    bool PieceFilesPresent(uint32_t piece, StorageFault& fault) const;

    // Enough for every piece in flight with dozens of peers; beyond that a piece is simply
    // read back in full when it is checked.
    static constexpr std::size_t kRunningDigests = 64;

  private:
    // Exactly one of `readInto` and `writeFrom` is given.
    bool Transfer(uint64_t position, std::size_t length, uint8_t* readInto,
                  const uint8_t* writeFrom, StorageFault& fault) const;
    void ContinueDigest(uint32_t piece, PieceDigests::Running& digest,
                        std::span<uint8_t> buffer) const;

    FileSystem* fileSystem_;
    std::string destination_;
    std::vector<TorrentFile> files_;
    std::vector<FileHandle> handles_;
    PieceGeometry geometry_;
    bool namedInFull_ = false;
    PieceDigests digests_{kRunningDigests};
};

}  // namespace zelvora
