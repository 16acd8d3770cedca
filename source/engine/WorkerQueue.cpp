/*
 * Runs closures posted from any thread on the owning thread. Post appends under the mutex and
 * bumps an eventfd counter; the notifier's activation calls RunPending, which drains the counter
 * and then the list.
 */
#include "engine/WorkerQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zelvora {

WorkerQueue::WorkerQueue() {
    eventFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Without an eventfd there is no notifier, so posted closures run only when RunPending is
    // called directly.
    if (eventFd_ < 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(eventFd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { RunPending(); });
}

WorkerQueue::~WorkerQueue() {
    notifier_.reset();
    if (eventFd_ >= 0)
        ::close(eventFd_);
}

void WorkerQueue::Post(std::function<void()> action) {
    {
        std::lock_guard guard(lock_);
        pending_.push_back(std::move(action));
    }
    if (eventFd_ >= 0) {
        const uint64_t one = 1;
        ssize_t written;
        do {
            written = ::write(eventFd_, &one, sizeof one);
        } while (written < 0 && errno == EINTR);
    }
}

void WorkerQueue::RunPending() {
    if (eventFd_ >= 0) {
        uint64_t count = 0;
        ssize_t got;
        do {
            got = ::read(eventFd_, &count, sizeof count);
        } while (got < 0 && errno == EINTR);
    }
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard guard(lock_);
        // Swapping the list out lets the closures run without the lock held, so a closure can Post
        // again; such posts land in the next batch.
        actions.swap(pending_);
    }
    for (auto& action : actions)
        action();
}

}  // namespace zelvora
