#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Tracked.h"

namespace zelvora {

// A buffered non-blocking TCP/IPv4 socket of the user-interface thread: everything that arrives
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

    bool Open(uint16_t localPort);  // 0 = any port
    bool Listen();
    // Resolves `host` and starts a non-blocking connect; the outcome comes through onConnect.
    // Always returns false, as the asynchronous connect has not finished yet.
    bool Connect(const std::string& host, uint16_t port);
    // On a listening socket: moves one waiting connection into `target`.
    void Accept(DataSocket& target);
    void Close();

    // Appends to the send queue; 0 when not connected (the bytes are dropped).
    std::size_t Send(const uint8_t* bytes, std::size_t count);

    const uint8_t* ReceiveData() const;
    uint32_t ReceivedLength() const;
    void Consume(uint32_t count);

    void TakeRateSample();
    uint32_t LastReceived() const;
    uint32_t LastSent() const;

    void SetSendLimit(uint32_t bytesPerSecond);  // 0 = none
    uint32_t SendLimit() const;

    const std::string& Address() const;
    uint16_t Port() const;
    uint16_t LocalPort() const;  // the bound port (tests open port 0)
    bool IsOpen() const;
    bool IsConnected() const;
    uint32_t QueuedBytes() const;

    // Sockets currently open in this process (the socket layer exists while this is above 0).
    static int OpenCount();

private:
    // Buffers are TrackedArray<char> ("char"), starting with capacity 0.
};

}  // namespace zelvora
