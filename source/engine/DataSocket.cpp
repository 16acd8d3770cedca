#include "engine/DataSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "engine/SocketLayer.h"

namespace zelvora {

namespace {

// One read takes what a few blocks of a fast peer bring; a small read size makes the
// receiving side spend more time in system calls than in everything else together.
constexpr uint32_t kReadChunk = 64 * 1024;
constexpr uint32_t kMinimumBeatAllowance = 512;

bool IsConnectionLost(int error) {
    return error == ENETRESET || error == ECONNABORTED || error == ECONNRESET ||
           error == ETIMEDOUT || error == EPIPE;
}

bool IsOutOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// What socket(), setsockopt() or bind() say for IPv6 on a system without it (a kernel built
// or booted without IPv6, a container without an IPv6 address on any interface).
bool IsIpv6Missing(int error) {
    return error == EAFNOSUPPORT || error == EPROTONOSUPPORT || error == EADDRNOTAVAIL ||
           error == ENOPROTOOPT;
}

// A socket bound to every address of `family` on `port` (0 = any port). An IPv6 socket also
// takes IPv4 (IPV6_V6ONLY off), whatever the system default is. -1 with errno on failure.
int OpenBound(int family, uint16_t port) {
    const int handle = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (handle < 0)
        return -1;
    if (port != 0) {
        // A listening port must be reusable at once after the previous run or listener.
        const int one = 1;
        ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_storage local{};
    socklen_t length = 0;
    int failed = 0;
    if (family == AF_INET6) {
        const int zero = 0;
        failed = ::setsockopt(handle, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        auto& any = reinterpret_cast<sockaddr_in6&>(local);
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        any.sin6_port = htons(port);
        length = sizeof any;
    } else {
        auto& any = reinterpret_cast<sockaddr_in&>(local);
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(port);
        length = sizeof any;
    }
    if (failed == 0)
        failed = ::bind(handle, reinterpret_cast<const sockaddr*>(&local), length);
    if (failed != 0) {
        const int error = errno;
        ::close(handle);
        errno = error;
        return -1;
    }
    return handle;
}

// The peer's address as text, an IPv4 peer of a dual-stack socket as plain IPv4, and its port.
std::string AddressText(const sockaddr_storage& address, uint16_t& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        port = ntohs(v6.sin6_port);
        if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr))
            ::inet_ntop(AF_INET, v6.sin6_addr.s6_addr + 12, text, sizeof text);
        else
            ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    } else {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        port = ntohs(v4.sin_port);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    }
    return text;
}

// `host` (IPv4 or IPv6 text) as the address to give connect() on a socket of `family`: IPv4
// goes to a dual-stack socket as ::ffff:a.b.c.d. Nothing for other text, and for IPv6 when the
// socket is IPv4 only (the system has no IPv6).
std::optional<std::pair<sockaddr_storage, socklen_t>> RemoteAddress(const std::string& host,
                                                                    uint16_t port, int family) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Addresses only: this runs on the user-interface thread, which must never wait for a
    // resolver. Host names are resolved before they get here (on the announce thread).
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    sockaddr_storage remote{};
    std::memcpy(&remote, found->ai_addr, std::min<std::size_t>(sizeof remote, found->ai_addrlen));
    ::freeaddrinfo(found);
    if (remote.ss_family == AF_INET && family == AF_INET) {
        reinterpret_cast<sockaddr_in&>(remote).sin_port = htons(port);
        return std::pair{remote, socklen_t{sizeof(sockaddr_in)}};
    }
    if (remote.ss_family == AF_INET6 && family == AF_INET6) {
        reinterpret_cast<sockaddr_in6&>(remote).sin6_port = htons(port);
        return std::pair{remote, socklen_t{sizeof(sockaddr_in6)}};
    }
    if (remote.ss_family == AF_INET && family == AF_INET6) {
        const in_addr v4 = reinterpret_cast<const sockaddr_in&>(remote).sin_addr;
        sockaddr_storage mapped{};
        auto& v6 = reinterpret_cast<sockaddr_in6&>(mapped);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        v6.sin6_addr.s6_addr[10] = 0xff;
        v6.sin6_addr.s6_addr[11] = 0xff;
        std::memcpy(v6.sin6_addr.s6_addr + 12, &v4, sizeof v4);
        return std::pair{mapped, socklen_t{sizeof(sockaddr_in6)}};
    }
    return std::nullopt;
}

void SetNoDelay(int handle) {
    // Messages are batched per flush already; Nagle would hold back short requests behind
    // unacknowledged data.
    const int one = 1;
    ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Makes room for `count` bytes behind the live bytes [start, start + fill) of a buffer: in
// place when they fit behind, after moving the live bytes to the front when that makes room,
// else in a new buffer of exactly fill + count bytes. Returns where the bytes go, or nullptr
// when the fill would pass 4 GiB.
char* MakeRoom(TrackedArray<char>& buffer, uint32_t& start, uint32_t fill, std::size_t count) {
    if (count > std::numeric_limits<uint32_t>::max() - fill)
        return nullptr;
    const std::size_t needed = fill + count;
    if (start + needed > buffer.size()) {
        if (needed <= buffer.size()) {
            std::memmove(buffer.data(), buffer.data() + start, fill);
        } else {
            TrackedArray<char> bigger(TrackTag("char"), needed);
            std::memcpy(bigger.data(), buffer.data() + start, fill);
            buffer = std::move(bigger);
        }
        start = 0;
    }
    return buffer.data() + start + fill;
}

bool AppendToBuffer(TrackedArray<char>& buffer, uint32_t& start, uint32_t& fill, const char* bytes,
                    std::size_t count) {
    char* room = MakeRoom(buffer, start, fill, count);
    if (room == nullptr)
        return false;
    std::memcpy(room, bytes, count);
    fill += static_cast<uint32_t>(count);
    return true;
}

}  // namespace

DataSocket::DataSocket() : receive_(TrackTag("char"), 0), send_(TrackTag("char"), 0) {}

DataSocket::~DataSocket() {
    Close();
}

void DataSocket::SetCallbacks(Callback onAccept, Callback onClose, Callback onConnect,
                              Callback onReceive, Callback onSent, void* userData) {
    onAccept_ = onAccept;
    onClose_ = onClose;
    onConnect_ = onConnect;
    onReceive_ = onReceive;
    onSent_ = onSent;
    userData_ = userData;
}

bool DataSocket::Open(uint16_t localPort) {
    Close();
    int family = AF_INET6;
    int handle = OpenBound(AF_INET6, localPort);
    if (handle < 0 && IsIpv6Missing(errno)) {
        family = AF_INET;
        handle = OpenBound(AF_INET, localPort);
    }
    if (handle < 0)
        return false;
    ipv6_ = family == AF_INET6;
    return JoinLayer(handle);
}

bool DataSocket::JoinLayer(int handle) {
    handle_ = handle;
    serial_ = SocketLayer::Instance().Join(*this);
    readNotifier_ = SocketLayer::Instance().MakeNotifier(handle, QSocketNotifier::Read, serial_);
    readNotifier_->setEnabled(false);
    writeNotifier_ = SocketLayer::Instance().MakeNotifier(handle, QSocketNotifier::Write, serial_);
    writeNotifier_->setEnabled(false);
    return true;
}

bool DataSocket::Listen() {
    if (handle_ < 0)
        return false;
    if (::listen(handle_, SOMAXCONN) != 0)
        return false;
    listening_ = true;
    readNotifier_->setEnabled(true);
    return true;
}

bool DataSocket::Connect(const std::string& host, uint16_t port) {
    if (handle_ < 0 || listening_ || connected_ || connecting_)
        return false;
    in6_addr ignored{};
    const bool ipv6Host = ::inet_pton(AF_INET6, host.c_str(), &ignored) == 1;
    const auto remote = RemoteAddress(host, port, ipv6_ ? AF_INET6 : AF_INET);
    // IPv6 text on a system without IPv6 fails like an unreachable peer; anything else that
    // is no address starts nothing.
    if (!remote && !ipv6Host)
        return false;

    address_ = host;
    port_ = port;
    connecting_ = true;
    SetNoDelay(handle_);
    if (remote && (::connect(handle_, reinterpret_cast<const sockaddr*>(&remote->first),
                             remote->second) == 0 ||
                   errno == EINPROGRESS)) {
        writeNotifier_->setEnabled(true);
    } else {
        // The outcome still reaches the owner only through onConnect, from the event loop.
        connectError_ = remote ? errno : EAFNOSUPPORT;
        SocketLayer::Instance().Post(serial_, SocketLayer::Event::ConnectFailed);
    }
    return false;
}

void DataSocket::Accept(DataSocket& target) {
    if (handle_ < 0 || !listening_)
        return;
    sockaddr_storage remote{};
    socklen_t length = sizeof remote;
    const int handle = ::accept4(handle_, reinterpret_cast<sockaddr*>(&remote), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (handle < 0) {
        // Out of descriptors: the connection stays waiting and would wake us without end, so
        // the listener sleeps until the next beat.
        if (IsOutOfDescriptors(errno))
            readNotifier_->setEnabled(false);
        return;
    }
    target.Close();
    target.address_ = AddressText(remote, target.port_);
    SetNoDelay(handle);
    target.JoinLayer(handle);
    target.connected_ = true;
    target.readNotifier_->setEnabled(true);
}

bool DataSocket::AdoptConnected(int handle, const std::string& address, uint16_t port) {
    Close();
    if (handle < 0)
        return false;
    const int flags = ::fcntl(handle, F_GETFL);
    if (flags < 0 || ::fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0)
        return false;
    address_ = address;
    port_ = port;
    JoinLayer(handle);
    connected_ = true;
    readNotifier_->setEnabled(true);
    return true;
}

void DataSocket::Close() {
    if (handle_ < 0)
        return;
    SocketLayer& layer = SocketLayer::Instance();
    layer.Retire(std::move(readNotifier_));
    layer.Retire(std::move(writeNotifier_));
    ::shutdown(handle_, SHUT_RDWR);
    ::close(handle_);
    handle_ = -1;
    connected_ = false;
    listening_ = false;
    connecting_ = false;
    sendBroken_ = false;
    tookAll_ = false;
    sentNoticeOwed_ = false;
    layer.Leave(serial_);
    serial_ = 0;
    // The buffers keep their memory (an owner may still hold a pointer into the receive buffer
    // while it unwinds) but nothing of this connection is left for a later one.
    receiveStart_ = receiveFill_ = 0;
    sendStart_ = sendFill_ = 0;
}

std::size_t DataSocket::Send(const uint8_t* bytes, std::size_t count) {
    reserved_ = 0;  // the room it gave is where these bytes go
    if (!connected_ || count == 0)
        return 0;
    if (!AppendToBuffer(send_, sendStart_, sendFill_, reinterpret_cast<const char*>(bytes),
                        count)) {
        return 0;
    }
    UpdateWriteInterest();
    return count;
}

uint8_t* DataSocket::ReserveSend(std::size_t count) {
    reserved_ = 0;
    if (!connected_ || count == 0)
        return nullptr;
    char* room = MakeRoom(send_, sendStart_, sendFill_, count);
    if (room == nullptr)
        return nullptr;
    reserved_ = count;
    return reinterpret_cast<uint8_t*>(room);
}

void DataSocket::CommitSend(std::size_t count) {
    count = std::min(count, reserved_);
    reserved_ = 0;
    if (!connected_ || count == 0)
        return;
    sendFill_ += static_cast<uint32_t>(count);
    UpdateWriteInterest();
}

const uint8_t* DataSocket::ReceiveData() const {
    return reinterpret_cast<const uint8_t*>(receive_.data()) + receiveStart_;
}

uint32_t DataSocket::ReceivedLength() const {
    return receiveFill_;
}

void DataSocket::Consume(uint32_t count) {
    count = std::min(count, receiveFill_);
    receiveFill_ -= count;
    receiveStart_ = receiveFill_ == 0 ? 0 : receiveStart_ + count;
}

void DataSocket::TakeRateSample() {
    receivedLastPeriod_ = receivedThisPeriod_;
    sentLastPeriod_ = sentThisPeriod_;
    receivedThisPeriod_ = 0;
    sentThisPeriod_ = 0;
}

uint32_t DataSocket::LastReceived() const {
    return receivedLastPeriod_;
}
uint32_t DataSocket::LastSent() const {
    return sentLastPeriod_;
}

void DataSocket::SetSendLimit(uint32_t bytesPerSecond) {
    sendLimit_ = bytesPerSecond;
    UpdateWriteInterest();
}

uint32_t DataSocket::SendLimit() const {
    return sendLimit_;
}
const std::string& DataSocket::Address() const {
    return address_;
}
uint16_t DataSocket::Port() const {
    return port_;
}

uint16_t DataSocket::LocalPort() const {
    if (handle_ < 0)
        return 0;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return 0;
    uint16_t port = 0;
    AddressText(local, port);
    return port;
}

bool DataSocket::IsOpen() const {
    return handle_ >= 0;
}
bool DataSocket::IsConnected() const {
    return connected_;
}
uint32_t DataSocket::QueuedBytes() const {
    return sendFill_;
}
int DataSocket::OpenCount() {
    return SocketLayer::Instance().OpenCount();
}

void DataSocket::NotifyReceiveLater() {
    if (serial_ != 0)
        SocketLayer::Instance().Post(serial_, SocketLayer::Event::ReceiveLater);
}

void DataSocket::UpdateWriteInterest() {
    if (!writeNotifier_)
        return;
    // Without a limit the queue goes out whenever the kernel takes data; with one, only on
    // the beat, so that the limit holds.
    const bool wanted =
        connecting_ || (connected_ && sendFill_ > 0 && sendLimit_ == 0 && !sendBroken_);
    if (writeNotifier_->isEnabled() != wanted)
        writeNotifier_->setEnabled(wanted);
}

void DataSocket::Invoke(Callback callback, int error) {
    if (callback != nullptr)
        callback(*this, userData_, error);
}

void DataSocket::OnReadable() {
    if (listening_) {
        if (onAccept_ == nullptr) {
            readNotifier_->setEnabled(false);  // nobody takes the connections
            return;
        }
        Invoke(onAccept_, 0);
        return;
    }
    if (connected_)
        ReceiveAll();
}

void DataSocket::ReceiveAll() {
    char chunk[kReadChunk];
    Callback chosen = onReceive_;
    uint32_t drained = 0;
    // What is left after kDrainLimit is read on the next event, which the level-triggered
    // notifier delivers at once.
    while (drained < kDrainLimit) {
        const ssize_t count =
            ::recv(handle_, chunk, std::min(kReadChunk, kDrainLimit - drained), 0);
        if (count > 0) {
            const auto received = static_cast<uint32_t>(count);
            if (!AppendToBuffer(receive_, receiveStart_, receiveFill_, chunk, received))
                break;
            receivedThisPeriod_ += received;
            drained += received;
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 0 || IsConnectionLost(errno)) {
            // The connection is over; the bytes read before stay for the owner.
            connected_ = false;
            readNotifier_->setEnabled(false);
            UpdateWriteInterest();
            chosen = onClose_;
        }
        break;
    }
    Invoke(chosen, 0);
}

void DataSocket::OnWritable() {
    if (!connecting_) {
        Flush();
        return;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    connecting_ = false;
    if (error == 0) {
        connected_ = true;
        readNotifier_->setEnabled(true);
    }
    UpdateWriteInterest();
    Invoke(onConnect_, error);
}

void DataSocket::OnConnectFailed() {
    if (!connecting_)
        return;
    connecting_ = false;
    UpdateWriteInterest();
    Invoke(onConnect_, connectError_);
}

void DataSocket::OnReceiveLater() {
    if (connected_)
        Invoke(onReceive_, 0);
}

void DataSocket::Flush() {
    if (listening_) {
        // A listener put to sleep for lack of descriptors tries again once a beat.
        if (!readNotifier_->isEnabled() && onAccept_ != nullptr)
            readNotifier_->setEnabled(true);
        return;
    }
    if (handle_ < 0 || connecting_)
        return;
    if (sendFill_ > 0) {
        uint32_t offer = sendFill_;
        if (sendLimit_ != 0)
            offer = std::min(offer, std::max(sendLimit_ / 2, kMinimumBeatAllowance));
        if (!Offer(offer))
            return;
        if (sendFill_ <= sendLowWater_)
            sentNoticeOwed_ = true;
    } else if (sentNoticeOwed_) {
        tookAll_ = true;  // the owner may queue the next message from onSent
    }
    // The write notifier is left as it is: onSent usually queues more at once, and the socket
    // layer settles the notifier after the callback (switching it off and on for every block
    // costs more than the block).
    if (sentNoticeOwed_ && sendFill_ <= sendLowWater_) {
        sentNoticeOwed_ = false;
        Invoke(onSent_, 0);
    }
}

void DataSocket::SendQueuedNow() {
    if (sendFill_ == 0 || !ReadyToFlush())
        return;
    if (Offer(sendFill_) && sendFill_ <= sendLowWater_)
        sentNoticeOwed_ = true;
}

bool DataSocket::Offer(uint32_t offer) {
    const ssize_t count = ::send(handle_, send_.data() + sendStart_, offer, MSG_NOSIGNAL);
    tookAll_ = count == static_cast<ssize_t>(offer);
    if (count <= 0) {
        // Nothing taken: the queue waits for the next beat. A broken connection must not wake
        // us without end; its end arrives through the receive side.
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            sendBroken_ = true;
            UpdateWriteInterest();
        }
        return false;
    }
    const auto sent = static_cast<uint32_t>(count);
    sendFill_ -= sent;
    sendStart_ = sendFill_ == 0 ? 0 : sendStart_ + sent;
    sentThisPeriod_ += sent;
    sentTotal_ += sent;
    return true;
}

bool DataSocket::ReadyToFlush() const {
    return handle_ >= 0 && connected_ && !connecting_ && sendLimit_ == 0 &&
           (sendFill_ > 0 || sentNoticeOwed_) && !sendBroken_;
}
}  // namespace zelvora
