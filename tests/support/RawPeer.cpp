/*
 * Gives tests a peer on a raw non-blocking loopback socket over IPv4 or IPv6, plus helpers that
 * build peer-protocol wire bytes. Each wait hands a predicate and a timeout to ProcessEventsUntil,
 * so the engine's event loop keeps running while the socket is checked. Received bytes pile up in
 * inbox_ through Collect, and Read and the message readers take them from its front; peerClosed_
 * records end of stream or a hard error and stops further reads. A default-constructed peer, with
 * handle -1, stands for a failed connect or listen.
 */
#include "support/RawPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "support/CoreApp.h"

namespace zelvora::test {

namespace {

void MakeNonBlocking(int handle) {
    ::fcntl(handle, F_SETFL, ::fcntl(handle, F_GETFL) | O_NONBLOCK);
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

sockaddr_in6 Loopback6(uint16_t port) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    return address;
}

// A connected (Nagle off) or listening non-blocking socket on `address`; -1 when it failed.
template <typename Address>
int ConnectedHandle(const Address& address) {
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    const int handle = ::socket(raw->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(handle, raw, sizeof address) != 0) {
        ::close(handle);
        return -1;
    }
    const int one = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Switched to non-blocking only after the blocking connect has returned; later sends and reads
    // rely on EAGAIN.
    MakeNonBlocking(handle);
    return handle;
}

template <typename Address>
int ListeningHandle(const Address& address) {
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    const int handle = ::socket(raw->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(handle, raw, sizeof address) != 0 || ::listen(handle, 128) != 0) {
        ::close(handle);
        return -1;
    }
    MakeNonBlocking(handle);
    return handle;
}

}  // namespace

uint32_t RawPeer::Message::Field(std::size_t index) const {
    // Fields past the end of the payload read as 0; for payload bytes 00 00 00 05 00 00 40 00,
    // Field(0) is 5 and Field(1) is 16384.
    if (payload.size() < 4 * (index + 1))
        return 0;
    uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<uint8_t>(payload[4 * index + i]);
    }
    return value;
}

RawPeer::~RawPeer() {
    Close();
}

// The source's handle becomes -1 so its destructor does not close the moved socket.
RawPeer::RawPeer(RawPeer&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      inbox_(std::move(other.inbox_)),
      peerClosed_(other.peerClosed_) {}

RawPeer& RawPeer::operator=(RawPeer&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, -1);
        inbox_ = std::move(other.inbox_);
        peerClosed_ = other.peerClosed_;
    }
    return *this;
}

RawPeer RawPeer::ConnectTo(uint16_t port) {
    const int handle = ConnectedHandle(Loopback(port));
    return handle < 0 ? RawPeer() : RawPeer(handle);
}

RawPeer RawPeer::ListenOnAnyPort() {
    const int handle = ListeningHandle(Loopback(0));
    return handle < 0 ? RawPeer() : RawPeer(handle);
}

bool RawPeer::HasIpv6Loopback() {
    const int handle = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return false;
    const sockaddr_in6 address = Loopback6(0);
    // Binding ::1 on port 0 succeeds only where the IPv6 loopback is configured; the probe socket
    // is closed right away.
    const bool bound =
        ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(handle);
    return bound;
}

RawPeer RawPeer::ConnectToIpv6Loopback(uint16_t port) {
    const int handle = ConnectedHandle(Loopback6(port));
    return handle < 0 ? RawPeer() : RawPeer(handle);
}

RawPeer RawPeer::ListenOnIpv6Loopback() {
    const int handle = ListeningHandle(Loopback6(0));
    return handle < 0 ? RawPeer() : RawPeer(handle);
}

uint16_t RawPeer::LocalPort() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

std::optional<RawPeer> RawPeer::Accept(std::chrono::milliseconds timeout) {
    int accepted = -1;
    ProcessEventsUntil(
        [&] {
            // The accepted socket is non-blocking from the start, like the ones ConnectTo makes.
            accepted = ::accept4(handle_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            return accepted >= 0;
        },
        timeout);
    if (accepted < 0)
        return std::nullopt;
    return RawPeer(accepted);
}

void RawPeer::Close() {
    if (handle_ < 0)
        return;
    ::close(handle_);
    handle_ = -1;
}

void RawPeer::Reset() {
    if (handle_ < 0)
        return;
    // Linger on with a zero timeout makes close send a TCP reset and drop unsent data instead of
    // the orderly FIN.
    const linger abortive{1, 0};
    ::setsockopt(handle_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    Close();
}

bool RawPeer::Send(std::string_view bytes) {
    std::size_t sent = 0;
    // push returns false only when the kernel buffer is full, meaning retry; it returns true when
    // every byte is out or on a hard error, which Send then reports through the byte count.
    auto push = [&] {
        while (sent < bytes.size()) {
            const ssize_t count =
                ::send(handle_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0)
                return count < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
            sent += static_cast<std::size_t>(count);
        }
        return true;
    };
    // The event loop runs only while the kernel is full (the engine drains its side only
    // then), so a test can send and close before the engine sees anything.
    if (!push())
        ProcessEventsUntil(push, std::chrono::seconds(10));
    // False after a hard send error or when ten seconds pass with bytes still unsent.
    return sent == bytes.size();
}

bool RawPeer::SendMessage(uint8_t id, std::initializer_list<uint32_t> fields) {
    return Send(MessageBytes(id, fields));
}

void RawPeer::Collect() {
    char chunk[65536];
    // Drains the kernel until EAGAIN; end of stream or a hard error sets peerClosed_, after which
    // the socket is not read again, while EINTR just waits for the next call.
    while (handle_ >= 0 && !peerClosed_) {
        const ssize_t count = ::recv(handle_, chunk, sizeof chunk, 0);
        if (count > 0) {
            inbox_.append(chunk, static_cast<std::size_t>(count));
            continue;
        }
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            peerClosed_ = true;
        }
        return;
    }
}

std::optional<std::string> RawPeer::Read(std::size_t count, std::chrono::milliseconds timeout) {
    ProcessEventsUntil(
        [&] {
            Collect();
            return inbox_.size() >= count || peerClosed_;
        },
        timeout);
    // Bytes already in the inbox still satisfy a read after the peer closed; a short inbox is left
    // untouched for a later call.
    if (inbox_.size() < count)
        return std::nullopt;
    std::string taken = inbox_.substr(0, count);
    inbox_.erase(0, count);
    return taken;
}

std::optional<RawPeer::Message> RawPeer::ReadMessage(std::chrono::milliseconds timeout) {
    std::optional<std::string> prefix = Read(4, timeout);
    if (!prefix)
        return std::nullopt;
    uint32_t length = 0;
    for (const char byte : *prefix)
        length = (length << 8) | static_cast<uint8_t>(byte);
    Message message;
    // A zero length is a keep-alive, which carries no id byte.
    if (length == 0) {
        message.keepAlive = true;
        return message;
    }
    std::optional<std::string> body = Read(length, timeout);
    if (!body)
        return std::nullopt;
    message.id = static_cast<uint8_t>((*body)[0]);
    message.payload = body->substr(1);
    return message;
}

std::optional<RawPeer::Message> RawPeer::ReadMessageExcept(std::initializer_list<uint8_t> skip,
                                                           std::chrono::milliseconds timeout) {
    while (true) {
        // Each read gets the full timeout, so skipping several messages can take longer than one
        // timeout in total.
        std::optional<Message> message = ReadMessage(timeout);
        if (!message)
            return std::nullopt;
        if (message->keepAlive)
            continue;
        if (std::find(skip.begin(), skip.end(), message->id) == skip.end())
            return message;
    }
}

bool RawPeer::WaitClosed(std::chrono::milliseconds timeout) {
    return ProcessEventsUntil(
        [&] {
            Collect();
            return peerClosed_;
        },
        timeout);
}

void RawPeer::Idle(std::chrono::milliseconds duration) {
    ProcessEventsUntil(
        [&] {
            Collect();
            // Never satisfied, so the loop runs for the whole duration.
            return false;
        },
        duration);
}

std::string RawPeer::Uint32(uint32_t value) {
    std::string bytes(4, '\0');
    // Big-endian: 0x01020304 becomes bytes 01 02 03 04.
    for (int i = 3; i >= 0; --i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return bytes;
}

std::string RawPeer::Handshake(std::string_view infoHash, std::string_view peerId) {
    // With a 20-byte info hash and peer id this is the 68-byte handshake: length byte 19, the
    // protocol string, eight zero reserved bytes, then the two ids.
    std::string bytes;
    bytes += static_cast<char>(19);
    bytes += "BitTorrent protocol";
    bytes += std::string(8, '\0');
    bytes += infoHash;
    bytes += peerId;
    return bytes;
}

std::string RawPeer::MessageBytes(uint8_t id, std::initializer_list<uint32_t> fields) {
    // The length counts the id byte and four bytes per field; id 6 with three fields gives length
    // 13 and 17 bytes in all.
    std::string bytes = Uint32(static_cast<uint32_t>(1 + 4 * fields.size()));
    bytes += static_cast<char>(id);
    for (const uint32_t field : fields)
        bytes += Uint32(field);
    return bytes;
}

std::string RawPeer::PieceMessage(uint32_t piece, uint32_t offset, std::string_view data) {
    // 9 covers the id byte and the piece and offset fields.
    std::string bytes = Uint32(static_cast<uint32_t>(9 + data.size()));
    bytes += static_cast<char>(7);
    bytes += Uint32(piece);
    bytes += Uint32(offset);
    bytes += data;
    return bytes;
}

std::string RawPeer::BitfieldMessage(uint32_t pieces, bool all) {
    // One bit per piece, rounded up to whole bytes, highest bit first; with 10 pieces all set the
    // bytes are FF C0 and the length prefix is 3.
    std::string bits((pieces + 7) / 8, '\0');
    if (all) {
        for (uint32_t piece = 0; piece < pieces; ++piece) {
            bits[piece / 8] = static_cast<char>(bits[piece / 8] | (0x80 >> (piece % 8)));
        }
    }
    std::string bytes = Uint32(static_cast<uint32_t>(1 + bits.size()));
    bytes += static_cast<char>(5);
    bytes += bits;
    return bytes;
}

}  // namespace zelvora::test
