#include "engine/SocketLayer.h"

#include <algorithm>
#include <new>

#include "engine/DataSocket.h"

namespace zelvora {

namespace {
constexpr int kBeatMilliseconds = 500;
constexpr int kFlushRounds = 16;
}  // namespace

SocketLayer& SocketLayer::Instance() {
    // Never destroyed: sockets owned by other static objects may still close during the
    // program's exit, after a function-local static layer would be gone.
    alignas(SocketLayer) static unsigned char storage[sizeof(SocketLayer)];
    static SocketLayer* const layer = new (storage) SocketLayer();
    return *layer;
}

uint64_t SocketLayer::Join(DataSocket& socket) {
    const uint64_t serial = nextSerial_++;
    order_.push_back(serial);
    sockets_.emplace(serial, &socket);
    if (!BeatRunning())
        StartBeat();
    return serial;
}

void SocketLayer::Leave(uint64_t serial) {
    if (sockets_.erase(serial) == 0)
        return;
    order_.erase(std::find(order_.begin(), order_.end(), serial));
    if (order_.empty())
        StopBeat();
}

DataSocket* SocketLayer::Find(uint64_t serial) const {
    const auto found = sockets_.find(serial);
    return found == sockets_.end() ? nullptr : found->second;
}

void SocketLayer::StartBeat() {
    // The timer object outlives the runs of the beat: stopping it may happen inside its own
    // timeout (a flush whose onSent closes the last socket), where deleting it is not allowed.
    if (!beat_) {
        beat_ = std::make_unique<QTimer>();
        beat_->setInterval(kBeatMilliseconds);
        QObject::connect(beat_.get(), &QTimer::timeout, [] { Instance().Beat(); });
    }
    beat_->start();
}

void SocketLayer::StopBeat() {
    if (beat_)
        beat_->stop();
}

void SocketLayer::Beat() {
    // A callback may close or destroy any socket, so walk a copy and look each one up again.
    ++beats_;
    const std::vector<uint64_t> snapshot = order_;
    for (const uint64_t serial : snapshot) {
        if (DataSocket* socket = Find(serial))
            socket->Flush();
        if (DataSocket* socket = Find(serial))
            socket->UpdateWriteInterest();
    }
}

void SocketLayer::Dispatch(uint64_t serial, Event event) {
    DataSocket* socket = Find(serial);
    if (socket == nullptr)
        return;
    switch (event) {
        case Event::Readable:
            socket->OnReadable();
            break;
        case Event::Writable:
            if (socket->IsConnecting())
                socket->OnWritable();
            break;
        case Event::ConnectFailed:
            socket->OnConnectFailed();
            return;
        case Event::ReceiveLater:
            socket->OnReceiveLater();
            break;
    }
    FlushWhileReady(serial);
}

// An owner answers what it has just read (a request, a block) by queueing bytes, and serving
// blocks one at a time means each onSent queues the next block. Without a limit these go out in
// the same turn of the event loop while the kernel keeps taking everything offered, instead of
// one turn (and one wake-up of the other side) per message.
void SocketLayer::FlushWhileReady(uint64_t serial) {
    for (int round = 0; round < kFlushRounds; ++round) {
        DataSocket* socket = Find(serial);
        if (socket == nullptr)
            return;
        if (!socket->ReadyToFlush())
            break;
        socket->Flush();
        socket = Find(serial);
        if (socket == nullptr)
            return;
        if (!socket->KernelTookAll())
            break;
    }
    if (DataSocket* socket = Find(serial))
        socket->UpdateWriteInterest();
}

void SocketLayer::Post(uint64_t serial, Event event) {
    QTimer::singleShot(0, [serial, event] { Instance().Dispatch(serial, event); });
}

std::unique_ptr<QSocketNotifier> SocketLayer::MakeNotifier(int handle, QSocketNotifier::Type type,
                                                           uint64_t serial) {
    auto notifier = std::make_unique<QSocketNotifier>(handle, type);
    const Event event = type == QSocketNotifier::Write ? Event::Writable : Event::Readable;
    QObject::connect(notifier.get(), &QSocketNotifier::activated,
                     [serial, event] { Instance().Dispatch(serial, event); });
    return notifier;
}

void SocketLayer::Retire(std::unique_ptr<QSocketNotifier> notifier) {
    if (!notifier)
        return;
    notifier->setEnabled(false);
    retired_.push_back(std::move(notifier));
    if (reapPosted_)
        return;
    reapPosted_ = true;
    QTimer::singleShot(0, [] { Instance().ReapNotifiers(); });
}

void SocketLayer::ReapNotifiers() {
    reapPosted_ = false;
    retired_.clear();
}

}  // namespace zelvora
