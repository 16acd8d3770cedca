#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Tracked.h"

class QSocketNotifier;

namespace zelvora {

// A buffered non-blocking TCP socket of the user-interface thread: everything that arrives
// accumulates in the receive buffer; what the owner sends is queued and drained on the socket
// layer's 500 ms beat (at most limit/2 bytes a beat when a send limit is set, never below 512).
// Without a limit the queue is also drained as soon as the kernel takes data. Owners learn of
// events through five plain callbacks paired with an opaque user-data value.
class DataSocket {
  public:
    using Callback = void (*)(DataSocket& socket, void* userData, int error);

    DataSocket();
    ~DataSocket();
    DataSocket(const DataSocket&) = delete;
    DataSocket& operator=(const DataSocket&) = delete;

    void SetCallbacks(Callback onAccept, Callback onClose, Callback onConnect, Callback onReceive,
                      Callback onSent, void* userData);

    // Binds to every local address on `localPort` (0 = any port): IPv6 and IPv4 in one socket
    // where the system has IPv6, IPv4 alone where it has not. IPv4 peers of such a socket are
    // known by their plain IPv4 address, never as ::ffff:a.b.c.d.
    bool Open(uint16_t localPort);
    // Whether the open socket speaks IPv6 as well as IPv4.
    bool IsDualStack() const { return ipv6_; }
    bool Listen();
    // Starts a non-blocking connect to `host`, IPv4 or IPv6 text (a host name is refused at
    // once: it would block on a resolver); the outcome comes through onConnect, also for IPv6
    // on a socket without it (EAFNOSUPPORT).
    // Always returns false, as the asynchronous connect has not finished yet.
    bool Connect(const std::string& host, uint16_t port);
    // On a listening socket: moves one waiting connection into `target`.
    void Accept(DataSocket& target);
    void Close();

    // Appends to the send queue; 0 when not connected (the bytes are dropped).
    std::size_t Send(const uint8_t* bytes, std::size_t count);
    // Room for `count` more bytes at the end of the send queue, for an owner that reads a
    // message straight into it (a block from the files) instead of into a buffer of its own.
    // Nothing is queued until CommitSend; the room is valid until the next call on this
    // socket. nullptr when not connected.
    uint8_t* ReserveSend(std::size_t count);
    // Queues the first `count` bytes of the room the last ReserveSend gave.
    void CommitSend(std::size_t count);
    // Without a send limit: offers the queue to the kernel at once, from inside the owner's
    // own callback, so that an answer leaves before the owner goes on with the rest of what it
    // read. onSent for a queue emptied this way follows from the socket layer once the current
    // event is over, never from inside this call.
    void SendQueuedNow();

    const uint8_t* ReceiveData() const;
    uint32_t ReceivedLength() const;
    void Consume(uint32_t count);

    void TakeRateSample();
    uint32_t LastReceived() const;
    uint32_t LastSent() const;

    void SetSendLimit(uint32_t bytesPerSecond);  // 0 = none
    uint32_t SendLimit() const;
    // onSent follows a flush that leaves at most this many bytes queued (0, the default: a
    // flush that empties the queue), so that an owner can queue more before the kernel runs
    // dry instead of after.
    void SetSendLowWater(uint32_t bytes) { sendLowWater_ = bytes; }
    // Bytes handed to the kernel since the socket was opened: a message queued when this plus
    // QueuedBytes() was E has left the queue once this reaches E.
    uint64_t SentTotal() const { return sentTotal_; }

    const std::string& Address() const;
    uint16_t Port() const;
    uint16_t LocalPort() const;  // the bound port (tests open port 0)
    bool IsOpen() const;
    bool IsConnected() const;
    uint32_t QueuedBytes() const;

    // One readiness event reads at most this much before the owner parses it: a peer that sends
    // faster than we read cannot make the receive buffer grow without end.
    static constexpr uint32_t kDrainLimit = 256 * 1024;

    // Sockets currently open in this process (the socket layer exists while this is above 0).
    static int OpenCount();

    // Calls onReceive from the event loop even though nothing new arrived: a socket handed to a
    // new owner with unread bytes lets the owner look at them without waiting for the peer.
    void NotifyReceiveLater();
    // Takes an already connected descriptor (one end of a socketpair in tests and the fuzzer)
    // as if it had been accepted from `address`:`port`.
    bool AdoptConnected(int handle, const std::string& address, uint16_t port);

    // Sizes of the two buffers (they grow to the largest backlog seen and never shrink).
    uint32_t ReceiveCapacity() const { return static_cast<uint32_t>(receive_.size()); }
    uint32_t SendCapacity() const { return static_cast<uint32_t>(send_.size()); }

  private:
    friend class SocketLayer;

    // Events routed by the socket layer. Each calls at most one callback, as its very last
    // step: the callback may destroy this socket.
    void OnReadable();
    void OnWritable();
    void OnConnectFailed();
    void OnReceiveLater();
    void Flush();
    // A socket without limit with bytes queued, which the layer sends without waiting for
    // write readiness; after a flush, whether the kernel took everything offered.
    bool ReadyToFlush() const;
    bool KernelTookAll() const { return tookAll_; }
    bool IsConnecting() const { return connecting_; }

    bool JoinLayer(int handle);
    void ReceiveAll();
    bool AppendReceived(const char* bytes, uint32_t count);
    // One send call of up to `offer` queued bytes; false when the kernel took nothing.
    bool Offer(uint32_t offer);
    void UpdateWriteInterest();
    void Invoke(Callback callback, int error);

    int handle_ = -1;
    Callback onAccept_ = nullptr;
    Callback onClose_ = nullptr;
    Callback onConnect_ = nullptr;
    Callback onReceive_ = nullptr;
    Callback onSent_ = nullptr;
    void* userData_ = nullptr;

    // Both buffers keep their live bytes from an offset, so that consuming a message is cheap;
    // the bytes move to the front only when an append needs the room.
    TrackedArray<char> receive_;
    uint32_t receiveStart_ = 0;
    uint32_t receiveFill_ = 0;
    uint32_t receivedLastPeriod_ = 0;
    uint32_t receivedThisPeriod_ = 0;
    TrackedArray<char> send_;
    uint32_t sendStart_ = 0;
    uint32_t sendFill_ = 0;
    std::size_t reserved_ = 0;  // room given by ReserveSend and not yet committed
    uint32_t sentLastPeriod_ = 0;
    uint32_t sentThisPeriod_ = 0;
    uint64_t sentTotal_ = 0;
    // SendQueuedNow brought the queue down to the low-water mark; onSent is still to come.
    bool sentNoticeOwed_ = false;
    uint32_t sendLimit_ = 0;
    uint32_t sendLowWater_ = 0;

    bool ipv6_ = false;  // an IPv6 socket, which takes IPv4 as well
    bool connected_ = false;
    bool listening_ = false;
    bool connecting_ = false;
    int connectError_ = 0;
    bool sendBroken_ = false;  // a send failed hard: only the beat tries again
    bool tookAll_ = false;     // the last send took everything offered
    std::string address_;
    uint16_t port_ = 0;

    uint64_t serial_ = 0;  // position in the socket layer while open; 0 when closed
    std::unique_ptr<QSocketNotifier> readNotifier_;
    std::unique_ptr<QSocketNotifier> writeNotifier_;
};

}  // namespace zelvora
