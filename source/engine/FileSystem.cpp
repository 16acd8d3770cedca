#include "engine/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zelvora {

int FileSystem::Open(const std::string& path, int flags, mode_t mode) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    return descriptor;
}

int FileSystem::Allocate(int descriptor, uint64_t length) {
    if (length > static_cast<uint64_t>(INT64_MAX))
        return EFBIG;
    // Not posix_fallocate: where the file system cannot reserve, it writes zeros over the
    // whole length instead, which for a large torrent takes as long as the download.
    int result;
    do {
        result = ::fallocate(descriptor, 0, 0, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    if (result == 0)
        return 0;
    return errno == ENOSYS ? EOPNOTSUPP : errno;
}

int FileSystem::SetLength(int descriptor, uint64_t length) {
    if (length > static_cast<uint64_t>(INT64_MAX))
        return EFBIG;
    int result;
    do {
        result = ::ftruncate(descriptor, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
}

ssize_t FileSystem::ReadAt(int descriptor, uint8_t* buffer, std::size_t count, uint64_t position) {
    return ::pread(descriptor, buffer, count, static_cast<off_t>(position));
}

ssize_t FileSystem::WriteAt(int descriptor, const uint8_t* buffer, std::size_t count,
                            uint64_t position) {
    return ::pwrite(descriptor, buffer, count, static_cast<off_t>(position));
}

namespace {

// Repeats `step` (one pread or pwrite of what is left after `done` bytes) until `count` bytes
// have moved, the file ends or an error other than an interruption stops it.
template <typename Step>
std::size_t MoveFully(int descriptor, std::size_t count, bool write, int& error, Step step) {
    error = 0;
    if (descriptor < 0) {
        error = EBADF;
        return 0;
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t moved = step(done);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            error = errno;
        else if (moved == 0 && write)
            error = EIO;  // a write that takes nothing would never end
        if (moved <= 0)
            break;
        done += static_cast<std::size_t>(moved);
    }
    return done;
}

}  // namespace

std::size_t FileSystem::ReadFully(int descriptor, uint8_t* buffer, std::size_t count,
                                  uint64_t position, int& error) {
    return MoveFully(descriptor, count, false, error, [&](std::size_t done) {
        return ReadAt(descriptor, buffer + done, count - done, position + done);
    });
}

std::size_t FileSystem::WriteFully(int descriptor, const uint8_t* buffer, std::size_t count,
                                   uint64_t position, int& error) {
    return MoveFully(descriptor, count, true, error, [&](std::size_t done) {
        return WriteAt(descriptor, buffer + done, count - done, position + done);
    });
}

void FileSystem::Close(int descriptor) {
    if (descriptor >= 0)
        ::close(descriptor);
}

void FileSystem::MakeFolder(const std::string& path) {
    ::mkdir(path.c_str(), 0777);
}

FileSystem& FileSystem::Default() {
    static FileSystem instance;
    return instance;
}

}  // namespace zelvora
