#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zelvora::test {

// A tiny HTTP/1.1 server on 127.0.0.1 (or ::1) for tests: one thread, one connection at a time,
// every request answered by the handler the test gives. It plays trackers (answering, refusing,
// stalling, redirecting) for the tracker tests and the command-line client's tests.
class MiniHttpServer {
  public:
    struct Request {
        std::string target;  // path and query, as sent ("/announce?info_hash=...")
        std::string userAgent;
    };
    struct Response {
        int status = 200;
        std::string body;
        std::string location;  // sent as "Location" when not empty (redirects)
        bool stall = false;    // read the request, then answer nothing until the server stops
    };
    using Handler = std::function<Response(const Request&)>;

    enum class Loopback { Ipv4, Ipv6 };  // listens on 127.0.0.1 or on ::1

    explicit MiniHttpServer(Handler handler, Loopback loopback = Loopback::Ipv4);
    ~MiniHttpServer();  // stops serving (also a stalled connection) and joins the thread
    MiniHttpServer(const MiniHttpServer&) = delete;
    MiniHttpServer& operator=(const MiniHttpServer&) = delete;

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:PORT" or "http://[::1]:PORT", + path.
    std::string Url(std::string_view path = "/announce") const;

    std::vector<Request> Requests() const;
    // The requests to "/announce" only, without the scrapes that follow accepted announces.
    std::vector<Request> Announces() const;
    // Waits until at least `count` requests have arrived; false after `timeout`.
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

    // A response with a bencoded body, and one with any status.
    static Response Bencoded(std::string body) { return WithStatus(200, std::move(body)); }
    static Response WithStatus(int status, std::string body) {
        Response response;
        response.status = status;
        response.body = std::move(body);
        return response;
    }

  private:
    void Serve();
    void HandleConnection(int connection);
    bool ReadRequestHead(int connection, std::string& head);
    bool WaitReadable(int fd);  // false when the server is stopping

    Handler handler_;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    uint16_t port_ = 0;
    bool ipv6_ = false;
    mutable std::mutex lock_;
    mutable std::condition_variable arrived_;
    std::vector<Request> requests_;
    std::thread thread_;
};

}  // namespace zelvora::test
