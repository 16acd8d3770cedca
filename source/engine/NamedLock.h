#pragma once

#include <stop_token>
#include <string>

namespace zelvora {

// A lock shared by every process of this user, named like a system-wide mutex: an exclusive
// flock on a file of that name in the private runtime folder. "CheckFileMutex" lets one torrent
// at a time prepare and check its files; "OvZelvoraMutex" keeps a single application instance.
// The kernel drops the lock when the process dies, so a crash never leaves it held.
class NamedLock {
  public:
    explicit NamedLock(std::string name);
    ~NamedLock();  // releases the lock when held
    NamedLock(const NamedLock&) = delete;
    NamedLock& operator=(const NamedLock&) = delete;

    // Waits until the lock is ours, polling so that a stop request ends the wait within a few
    // milliseconds; false when stopped. When no lock file can be made at all (no private
    // folder), the wait cannot serialise anything and returns true without holding a lock.
    bool Acquire(std::stop_token stop);
    // One attempt: true when the lock is now ours (or cannot exist, as above).
    bool TryAcquire();
    void Release();
    bool IsHeld() const { return held_; }
    // The lock file, empty when the private folder is not available.
    const std::string& FilePath() const { return path_; }

    static constexpr const char* kCheckFiles = "CheckFileMutex";
    static constexpr const char* kSingleInstance = "OvZelvoraMutex";

  private:
    bool OpenFile();

    std::string name_;
    std::string path_;
    int descriptor_ = -1;
    bool held_ = false;
};

}  // namespace zelvora
