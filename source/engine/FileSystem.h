#pragma once

#include <sys/types.h>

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
    // Sets the end of the file (extending sparsely or cutting); 0 or the error number.
    virtual int SetLength(int descriptor, uint64_t length);
    virtual void Close(int descriptor);
    // One folder level; an existing folder is fine.
    virtual void MakeFolder(const std::string& path);

    static FileSystem& Default();
};

}  // namespace zelvora
