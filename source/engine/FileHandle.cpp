/*
 * Closes a handle's descriptor through its FileSystem and exchanges two handles' contents, which
 * both moves rely on.
 */
#include "engine/FileHandle.h"

#include <utility>

#include "engine/FileSystem.h"

namespace zelvora {

void FileHandle::Close() {
    if (descriptor_ >= 0 && fileSystem_ != nullptr)
        fileSystem_->Close(descriptor_);
    // Reset even without a FileSystem, so a second Close does nothing.
    descriptor_ = -1;
}

void FileHandle::Swap(FileHandle& other) noexcept {
    std::swap(fileSystem_, other.fileSystem_);
    std::swap(descriptor_, other.descriptor_);
}

}  // namespace zelvora
