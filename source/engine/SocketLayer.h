#pragma once

#include <QSocketNotifier>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace zelvora {

class DataSocket;

// The process-wide half of the socket layer, on the user-interface thread: the dispatch list
// of open sockets, the 500 ms beat that drains their send queues, and the routing of readiness
// events. Events name a socket by its serial (given when it joins), never by pointer, so an
// event for a socket that a callback has closed or destroyed meanwhile finds nothing.
class SocketLayer {
  public:
    enum class Event { Readable, Writable, ConnectFailed, ReceiveLater };

    static SocketLayer& Instance();

    // Opening a socket (Open, or Accept into it) joins it at the end of the dispatch list;
    // the beat runs while at least one socket is open.
    uint64_t Join(DataSocket& socket);
    void Leave(uint64_t serial);
    DataSocket* Find(uint64_t serial) const;
    int OpenCount() const { return static_cast<int>(order_.size()); }
    bool BeatRunning() const { return beat_ && beat_->isActive(); }

    // One beat: flush every socket of the dispatch list, in list order.
    void Beat();
    uint64_t BeatCount() const { return beats_; }
    void Dispatch(uint64_t serial, Event event);
    // Delivers `event` to the socket from the event loop, not from the caller's stack.
    void Post(uint64_t serial, Event event);

    // Notifiers of closed sockets: one of them may be the notifier whose activation is being
    // handled further up the stack, so they are deleted only once control is back in the
    // event loop.
    std::unique_ptr<QSocketNotifier> MakeNotifier(int handle, QSocketNotifier::Type type,
                                                  uint64_t serial);
    void Retire(std::unique_ptr<QSocketNotifier> notifier);

  private:
    SocketLayer() = default;
    void FlushWhileReady(uint64_t serial);
    void StartBeat();
    void StopBeat();
    void ReapNotifiers();

    std::vector<uint64_t> order_;  // the dispatch list, by serial
    std::unordered_map<uint64_t, DataSocket*> sockets_;
    uint64_t nextSerial_ = 1;
    std::unique_ptr<QTimer> beat_;
    std::vector<std::unique_ptr<QSocketNotifier>> retired_;
    bool reapPosted_ = false;
    uint64_t beats_ = 0;
};

}  // namespace zelvora
