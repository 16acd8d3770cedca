#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora::test {

// A peer on a plain POSIX socket, scripted by the test byte for byte while the Qt event loop
// runs the engine. Every wait pumps the event loop, so the engine keeps working while the test
// waits for its bytes. Integers on the wire are 32-bit big-endian, as in the peer protocol.
class RawPeer {
  public:
    struct Message {
        bool keepAlive = false;
        uint8_t id = 0;
        std::string payload;                      // after the id
        uint32_t Field(std::size_t index) const;  // the index-th 32-bit integer of the payload
    };

    RawPeer() = default;
    ~RawPeer();
    RawPeer(RawPeer&& other) noexcept;
    RawPeer& operator=(RawPeer&& other) noexcept;
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;

    // A connection to 127.0.0.1:port (the connect completes in the kernel's backlog).
    static RawPeer ConnectTo(uint16_t port);
    // A listening socket on 127.0.0.1 and an ephemeral port, for engine peers that connect out.
    static RawPeer ListenOnAnyPort();
    // The same on ::1, for machines that have it (HasIpv6Loopback).
    static bool HasIpv6Loopback();
    static RawPeer ConnectToIpv6Loopback(uint16_t port);
    static RawPeer ListenOnIpv6Loopback();
    uint16_t LocalPort() const;
    // On a listening peer: waits for one connection.
    std::optional<RawPeer> Accept(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    bool IsOpen() const { return handle_ >= 0; }
    int Handle() const { return handle_; }
    void Close();
    // Closes with a reset instead of an orderly close.
    void Reset();

    bool Send(std::string_view bytes);
    bool SendMessage(uint8_t id, std::initializer_list<uint32_t> fields = {});

    // Waits until `count` bytes arrived and takes them; nothing when the time is up or the
    // connection ended first.
    std::optional<std::string> Read(std::size_t count,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The next length-prefixed message.
    std::optional<Message> ReadMessage(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // The next message that is not a keep-alive and whose id is not in `skip`.
    std::optional<Message> ReadMessageExcept(
        std::initializer_list<uint8_t> skip,
        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits for the engine to close the connection (everything sent before is kept in Pending).
    bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Pumps the event loop for `duration` while collecting whatever arrives.
    void Idle(std::chrono::milliseconds duration);
    // Bytes received and not yet taken.
    const std::string& Pending() const { return inbox_; }
    bool PeerClosed() const { return peerClosed_; }

    // Wire helpers.
    static std::string Uint32(uint32_t value);
    static std::string Handshake(std::string_view infoHash, std::string_view peerId);
    static std::string MessageBytes(uint8_t id, std::initializer_list<uint32_t> fields = {});
    static std::string PieceMessage(uint32_t piece, uint32_t offset, std::string_view data);
    static std::string BitfieldMessage(uint32_t pieces, bool all);

  private:
    explicit RawPeer(int handle) : handle_(handle) {}
    void Collect();

    int handle_ = -1;
    std::string inbox_;
    bool peerClosed_ = false;
};

}  // namespace zelvora::test
