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

int FileSystem::SetLength(int descriptor, uint64_t length) {
    if (length > static_cast<uint64_t>(INT64_MAX))
        return EFBIG;
    int result;
    do {
        result = ::ftruncate(descriptor, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : errno;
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
