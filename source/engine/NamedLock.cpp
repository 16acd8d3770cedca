/*
 * Serialises work across processes with an exclusive flock on a file in the runtime folder. The
 * file is opened once, on the first attempt, and stays open until destruction, so later attempts
 * lock and unlock the same descriptor. Acquire repeats TryAcquire until it succeeds or a stop is
 * requested.
 */
#include "engine/NamedLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "engine/RuntimeDir.h"

namespace zelvora {

namespace {
// Short enough that destroying a waiting torrent feels immediate, long enough to cost nothing.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
}  // namespace

NamedLock::NamedLock(std::string name) : name_(std::move(name)) {}

NamedLock::~NamedLock() {
    Release();
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

bool NamedLock::OpenFile() {
    if (descriptor_ >= 0)
        return true;
    std::string folder = RuntimeDir::Path();
    if (folder.empty())
        return false;
    path_ = folder + name_;
    // O_NOFOLLOW refuses a symbolic link placed at the lock path, and O_CLOEXEC keeps child
    // processes from inheriting the descriptor.
    descriptor_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return descriptor_ >= 0;
}

bool NamedLock::TryAcquire() {
    if (held_)
        return true;
    if (!OpenFile())
        return true;
    int result;
    do {
        // LOCK_NB makes this a single attempt; a call cut short by a signal is simply retried.
        result = ::flock(descriptor_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    held_ = result == 0;
    return held_;
}

bool NamedLock::Acquire(std::stop_token stop) {
    while (!stop.stop_requested()) {
        if (TryAcquire())
            return true;
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

void NamedLock::Release() {
    if (!held_)
        return;
    ::flock(descriptor_, LOCK_UN);
    held_ = false;
}

}  // namespace zelvora
