#pragma once

#include <QCoreApplication>
#include <chrono>
#include <functional>

namespace zelvora::test {

// The one QCoreApplication of a test program, made on first use (test programs link gtest_main,
// so there is no main of ours to make it in).
QCoreApplication& EnsureCoreApp();

// Runs the event loop (timers, sockets, queued calls) for `duration`.
void ProcessEventsFor(std::chrono::milliseconds duration);

// Runs the event loop until `done` holds or `timeout` has passed; returns the last value of
// `done`. Tests use it to wait for worker threads and the queued calls they post.
bool ProcessEventsUntil(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace zelvora::test
