#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zelvora {

// Closures that worker threads hand to the thread that made the queue, which runs them from its
// event loop in the order they were posted. The hand-over goes through a mutex of ours and wakes
// the event loop with an eventfd, so a worker never allocates anything that Qt frees on the
// other thread and every hand-over is visible to the thread sanitizer.
class WorkerQueue {
  public:
    WorkerQueue();   // on the thread that will run the closures
    ~WorkerQueue();  // closures not yet run are dropped
    WorkerQueue(const WorkerQueue&) = delete;
    WorkerQueue& operator=(const WorkerQueue&) = delete;

    // From any thread.
    void Post(std::function<void()> action);
    // Runs everything posted so far (also called by the event loop when woken).
    void RunPending();

  private:
    int eventFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::mutex lock_;
    std::vector<std::function<void()>> pending_;
};

}  // namespace zelvora
