/*
 * Runs a loopback HTTP server on one background thread that takes one connection at a time, reads
 * only the request head, records its target and User-Agent, and writes back whatever the test's
 * handler returns. A pipe is the stop signal: the destructor writes one byte to it, and every poll
 * in the thread also watches its read end, so accept waits, head reads and stalled replies all end
 * once it is written. Recorded requests sit in a mutex-guarded vector that test threads read or
 * wait on through the condition variable.
 */
#include "support/MiniHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace zelvora::test {

namespace {

// The check runs before each recv of up to 4096 bytes, so the head can grow somewhat past this
// bound before the read gives up.
constexpr std::size_t kMaxHeadSize = 64 * 1024;

// Only lines that follow a CRLF are scanned, so the request line is never matched; the name match
// is case-sensitive and needs a colon right after it. For "\r\nUser-Agent:  x\r\n" the value is
// "x"; an absent or empty header gives an empty string.
std::string HeaderValue(const std::string& head, std::string_view name) {
    std::size_t at = 0;
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        if (head.size() - at > name.size() && head.compare(at, name.size(), name) == 0 &&
            head[at + name.size()] == ':') {
            std::size_t start = head.find_first_not_of(' ', at + name.size() + 1);
            std::size_t end = head.find("\r\n", at);
            if (start == std::string::npos || start > end)
                return {};
            return head.substr(start, end - start);
        }
    }
    return {};
}

const char* ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

void SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, which would end the test process.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // the client went away; nothing more to do
        sent += static_cast<std::size_t>(n);
    }
}

}  // namespace

MiniHttpServer::MiniHttpServer(Handler handler, Loopback loopback)
    : handler_(std::move(handler)), ipv6_(loopback == Loopback::Ipv6) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        throw std::runtime_error("pipe failed");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    listenFd_ = ::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address leaves the port at 0, so the kernel picks a free one; getsockname reads
    // it back into the same storage.
    sockaddr_storage address{};
    socklen_t size = 0;
    if (ipv6_) {
        auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_loopback;
        size = sizeof v6;
    } else {
        auto& v4 = reinterpret_cast<sockaddr_in&>(address);
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size = sizeof v4;
    }
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error(ipv6_ ? "cannot listen on ::1" : "cannot listen on 127.0.0.1");
    }
    port_ = ntohs(ipv6_ ? reinterpret_cast<const sockaddr_in6&>(address).sin6_port
                        : reinterpret_cast<const sockaddr_in&>(address).sin_port);
    // Started last, once every member the thread reads has been set.
    thread_ = std::thread([this] { Serve(); });
}

MiniHttpServer::~MiniHttpServer() {
    // The wake byte is never read, so the pipe stays readable and every later WaitReadable returns
    // false; that ends Serve even mid-read or in a stall, which is what lets join return.
    char byte = 1;
    (void)!::write(wakeWrite_, &byte, 1);
    thread_.join();
    ::close(listenFd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

std::string MiniHttpServer::Url(std::string_view path) const {
    return (ipv6_ ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port_) +
           std::string(path);
}

std::vector<MiniHttpServer::Request> MiniHttpServer::Requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

std::vector<MiniHttpServer::Request> MiniHttpServer::Announces() const {
    std::vector<Request> announces = Requests();
    std::erase_if(announces,
                  [](const Request& request) { return !request.target.starts_with("/announce"); });
    return announces;
}

bool MiniHttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock guard(lock_);
    // The predicate form rechecks the count after spurious wakeups and returns true at once if
    // enough requests are already recorded.
    return arrived_.wait_for(guard, timeout, [&] { return requests_.size() >= count; });
}

bool MiniHttpServer::WaitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    while (true) {
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // The wake pipe is checked first, so stopping wins even when the socket also has data.
        // Hang-up or error on the socket counts as readable; the following recv then reports it.
        if (ready < 0 || (fds[1].revents & POLLIN) != 0)
            return false;
        if (fds[0].revents != 0)
            return true;
    }
}

void MiniHttpServer::Serve() {
    while (WaitReadable(listenFd_)) {
        int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        HandleConnection(connection);
        ::close(connection);
    }
}

bool MiniHttpServer::ReadRequestHead(int connection, std::string& head) {
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kMaxHeadSize || !WaitReadable(connection))
            return false;
        ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        head.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

void MiniHttpServer::HandleConnection(int connection) {
    std::string head;
    if (!ReadRequestHead(connection, head))
        return;
    // For "GET /announce?x HTTP/1.1" the target is the text between the first two spaces,
    // "/announce?x"; a line without two spaces gets no reply and is not recorded.
    std::size_t targetStart = head.find(' ');
    std::size_t targetEnd = head.find(' ', targetStart + 1);
    if (targetStart == std::string::npos || targetEnd == std::string::npos)
        return;
    Request request{head.substr(targetStart + 1, targetEnd - targetStart - 1),
                    HeaderValue(head, "User-Agent")};
    // The handler runs before the request is recorded, so once WaitForRequests sees a request its
    // response has been chosen, though not necessarily sent.
    Response response = handler_(request);
    {
        std::lock_guard guard(lock_);
        requests_.push_back(request);
    }
    arrived_.notify_all();
    if (response.stall) {
        // Hold the connection open without a byte of reply until the server stops.
        pollfd wake{wakeRead_, POLLIN, 0};
        // Poll is repeated only when a signal interrupted it; any other return means the stop byte
        // arrived or poll failed.
        while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
        }
        return;
    }
    std::string reply = "HTTP/1.1 " + std::to_string(response.status) + " " +
                        ReasonPhrase(response.status) + "\r\n";
    reply += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (!response.location.empty())
        reply += "Location: " + response.location + "\r\n";
    // Serve closes the connection once this returns, matching this header.
    reply += "Connection: close\r\n\r\n";
    reply += response.body;
    SendAll(connection, reply);
}

}  // namespace zelvora::test
