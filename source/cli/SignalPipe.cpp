/*
 * Turns SIGINT and SIGTERM into the Received Qt signal. The handler writes the signal's number as
 * one byte into a non-blocking pipe, and a QSocketNotifier on the read end drains it on the event
 * loop. The pipe lives in gPipe, one per process.
 */
#include "cli/SignalPipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace zelvora {

namespace {

// The handler can reach nothing but these: one pipe per process.
int gPipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM};

void SetHandler(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace

SignalPipe::SignalPipe() {
    // If the pipe cannot be made, no handler is installed and IsReady stays false.
    if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Drain(); });
    for (int signalNumber : kSignals)
        SetHandler(signalNumber, &SignalPipe::Handle);
}

SignalPipe::~SignalPipe() {
    for (int signalNumber : kSignals)
        SetHandler(signalNumber, SIG_DFL);
    notifier_.reset();
    if (gPipe[0] >= 0)
        ::close(gPipe[0]);
    if (gPipe[1] >= 0)
        ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void SignalPipe::Handle(int signalNumber) {
    // errno is saved and restored because write may change it under the interrupted code.
    int savedErrno = errno;
    auto byte = static_cast<unsigned char>(signalNumber);
    (void)!::write(gPipe[1], &byte, 1);
    SetHandler(signalNumber, SIG_DFL);
    errno = savedErrno;
}

void SignalPipe::Drain() {
    unsigned char byte = 0;
    // The non-blocking read end makes the loop stop once the pipe is empty instead of waiting.
    while (::read(gPipe[0], &byte, 1) == 1)
        emit Received(byte);
}

}  // namespace zelvora
