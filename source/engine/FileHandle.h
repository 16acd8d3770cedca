#pragma once

namespace zelvora {

class FileSystem;

// An open descriptor (a data file, or a tracker's datagram socket), closed through the FileSystem
// that opened it when the handle goes or is given another descriptor. Move-only; an empty handle
// holds -1.
class FileHandle {
  public:
    FileHandle() = default;
    FileHandle(FileSystem& fileSystem, int descriptor)
        : fileSystem_(&fileSystem), descriptor_(descriptor) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle(FileHandle&& other) noexcept { Swap(other); }
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            Close();
            Swap(other);
        }
        return *this;
    }

    int Get() const { return descriptor_; }
    bool IsOpen() const { return descriptor_ >= 0; }
    void Close();

  private:
    void Swap(FileHandle& other) noexcept;

    FileSystem* fileSystem_ = nullptr;
    int descriptor_ = -1;
};

}  // namespace zelvora
