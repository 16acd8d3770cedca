#pragma once

#include <QObject>
#include <QThread>

namespace zelvora {

// Which thread a piece of engine code may run on. The engine thread owns the event loop, the
// peers and every piece and block state; workers (the check thread, announce threads) do
// blocking work and hand their results back through queued calls. Mixing the two is a data
// race that shows only under load, so debug and sanitizer builds stop at the first wrong call.
// `owner` is the object whose thread is the engine thread (the torrent).
inline bool OnEngineThread(const QObject& owner) {
    return QThread::currentThread() == owner.thread();
}

[[noreturn]] void ThreadCheckFailed(const char* expected, const char* function, const char* file,
                                    int line);

}  // namespace zelvora

#ifdef NDEBUG
#define ZELVORA_ASSERT_ENGINE_THREAD(owner) static_cast<void>(sizeof(&(owner)))
#define ZELVORA_ASSERT_WORKER_THREAD(owner) static_cast<void>(sizeof(&(owner)))
#else
#define ZELVORA_ASSERT_ENGINE_THREAD(owner) \
    (::zelvora::OnEngineThread(owner)       \
         ? static_cast<void>(0)             \
         : ::zelvora::ThreadCheckFailed("the engine thread", __func__, __FILE__, __LINE__))
#define ZELVORA_ASSERT_WORKER_THREAD(owner) \
    (!::zelvora::OnEngineThread(owner)      \
         ? static_cast<void>(0)             \
         : ::zelvora::ThreadCheckFailed("a worker thread", __func__, __FILE__, __LINE__))
#endif
