#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelvora {

// The calls a torrent makes on its data files. Tests replace single calls to provoke what a
// disk does only rarely (a full disk, an I/O error); everyone else uses Default(). Results
// follow POSIX: descriptors or -1 with errno set.
class FileSystem {
  public:
    virtual ~FileSystem() = default;

    virtual int Open(const std::string& path, int flags, mode_t mode);
    // Reserves the blocks of the first `length` bytes, extending the file to that length;
    // 0 or the error number: ENOSPC when the disk cannot hold them, EOPNOTSUPP where the file
    // system has no way to reserve space.
    virtual int Allocate(int descriptor, uint64_t length);
    // Sets the end of the file (extending sparsely or cutting); 0 or the error number.
    virtual int SetLength(int descriptor, uint64_t length);
    // One pread or pwrite: the bytes moved, or -1 with errno set.
    virtual ssize_t ReadAt(int descriptor, uint8_t* buffer, std::size_t count, uint64_t position);
    virtual ssize_t WriteAt(int descriptor, const uint8_t* buffer, std::size_t count,
                            uint64_t position);
    // As many ReadAt or WriteAt calls as it takes to move `count` bytes; the number moved.
    // `error` says why it stopped short (0 at the end of a file being read; EBADF for a
    // descriptor below 0, a file that could not be opened).
    std::size_t ReadFully(int descriptor, uint8_t* buffer, std::size_t count, uint64_t position,
                          int& error);
    std::size_t WriteFully(int descriptor, const uint8_t* buffer, std::size_t count,
                           uint64_t position, int& error);
    virtual void Close(int descriptor);
    // One folder level; an existing folder is fine.
    virtual void MakeFolder(const std::string& path);

    static FileSystem& Default();
};

}  // namespace zelvora
