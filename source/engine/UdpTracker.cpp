/*
 * Runs one UDP tracker announce or scrape to its end on the calling thread. Announce and Scrape
 * differ only in the request builder and the expected action they hand to Converse. Converse
 * parses the URL, resolves the host, opens and connects a datagram socket, and lets a Conversation
 * do the exchanges. The Conversation takes a connection id from the program-wide UdpConnectionIds
 * table, or makes a connect exchange and stores the id it gets. It then sends the request and
 * resends it after ever longer waits until a matching reply, an error, a stop or the retry limit
 * ends it.
 */
#include "engine/UdpTracker.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include "engine/FileHandle.h"
#include "engine/FileSystem.h"
#include "engine/TrackerReply.h"
#include "engine/UdpConnectionIds.h"
#include "engine/UdpTrackerPacket.h"

namespace zelvora {

namespace {

using Clock = UdpConnectionIds::Clock;
using Packet = UdpTrackerPacket;
using Result = UdpTracker::Result;

constexpr char kScheme[] = "udp://";

struct Endpoint {
    std::string host;
    std::string port;
};

// "udp://host:port/anything" or "udp://[v6]:port/anything"; the path means nothing here.
std::optional<Endpoint> ParseUrl(const std::string& url) {
    // Handles checks the scheme without regard to case, so the prefix is cut off by its length,
    // not by its text.
    if (!UdpTracker::Handles(url))
        return std::nullopt;
    std::string rest = url.substr(std::strlen(kScheme));
    rest = rest.substr(0, rest.find_first_of("/?#"));
    Endpoint endpoint;
    std::size_t colon = 0;
    // A bracketed host is IPv6 text, so "[::1]:6969" gives host "::1"; the closing bracket must be
    // followed directly by a colon.
    if (!rest.empty() && rest.front() == '[') {
        std::size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return std::nullopt;
        endpoint.host = rest.substr(1, close - 1);
        colon = close + 1;
    } else {
        // Without brackets the last colon splits off the port, so "a:b:80" gives host "a:b".
        colon = rest.rfind(':');
        if (colon == std::string::npos)
            return std::nullopt;
        endpoint.host = rest.substr(0, colon);
    }
    endpoint.port = rest.substr(colon + 1);
    // Checking for 1 to 5 digits first keeps std::stoi from throwing or overflowing; port 0 and
    // anything above 65535 are then refused.
    const bool digits = !endpoint.port.empty() && endpoint.port.size() <= 5 &&
                        std::all_of(endpoint.port.begin(), endpoint.port.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    if (endpoint.host.empty() || !digits || std::stoi(endpoint.port) == 0 ||
        std::stoi(endpoint.port) > 65535)
        return std::nullopt;
    return endpoint;
}

uint32_t NewTransaction() {
    // Each thread has its own generator, seeded once from std::random_device, so threads
    // announcing at the same time need no lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    return static_cast<uint32_t>(generator());
}

Result Unreachable(std::string error) {
    Result result;
    result.error = std::move(error);
    return result;
}

Result Refused(std::string error) {
    Result result;
    result.status = Result::Status::Refused;
    // An empty error text is replaced by a fixed one, so a refusal always carries a message.
    result.error = error.empty() ? "el tracker rechazó la petición" : std::move(error);
    return result;
}

// One tracker reached over one connected socket: the exchanges of an announce or a scrape.
class Conversation {
  public:
    Conversation(int fd, AddressFamily family, std::string key, const UdpTracker::Timing& timing,
                 std::stop_token stop)
        : fd_(fd), family_(family), key_(std::move(key)), timing_(timing), stop_(std::move(stop)) {}

    // Sends what `build` makes for a connection id and reads the answer, connecting first
    // where no id of the last minute is at hand.
    Result Run(Packet::Action action,
               const std::function<std::vector<uint8_t>(uint64_t, uint32_t)>& build) {
        UdpConnectionIds& ids = UdpConnectionIds::Shared();
        // The loop repeats only when the id expired while the request was being resent: the id is
        // forgotten and a new connect exchange is made.
        while (true) {
            std::optional<uint64_t> id = ids.Find(key_, Clock::now());
            if (!id) {
                const uint32_t transaction = NewTransaction();
                // The connect request carries no id, so it is never cut short as expired.
                Outcome connected =
                    Ask(Packet::Connect(transaction), Packet::Action::Connect, transaction, false);
                if (!connected.reply)
                    return connected.failure;
                if (connected.reply->kind != Packet::Kind::Connected)
                    return RefusalOf(*connected.reply);
                // The id is stored with the time its reply arrived, so any conversation with the
                // same address and port reuses it for up to kLifetime.
                ids.Store(key_, connected.reply->connectionId, Clock::now());
                id = connected.reply->connectionId;
            }
            const uint32_t transaction = NewTransaction();
            Outcome answered = Ask(build(*id, transaction), action, transaction, true);
            if (answered.expired) {
                ids.Forget(key_);
                continue;
            }
            if (!answered.reply)
                return answered.failure;
            // An error or unreadable reply drops the stored id, so the next conversation with this
            // tracker starts with a connect exchange.
            if (answered.reply->kind == Packet::Kind::Error ||
                answered.reply->kind == Packet::Kind::Malformed) {
                ids.Forget(key_);
                return RefusalOf(*answered.reply);
            }
            // Reached with an Announced or Scraped reply.
            return Accepted(*answered.reply);
        }
    }

  private:
    // An ended Ask sets a reply, a failure with error text, or expired; when none of them is set,
    // the wait ran out.
    struct Outcome {
        std::optional<Packet::Reply> reply;
        Result failure;
        bool expired = false;
    };

    static Result RefusalOf(const Packet::Reply& reply) {
        if (reply.kind == Packet::Kind::Error)
            return Refused(reply.message);
        return Refused("respuesta no válida del tracker");
    }

    static Result Accepted(const Packet::Reply& reply) {
        Result result;
        result.status = Result::Status::Accepted;
        result.interval = reply.interval;
        result.seeders = reply.seeders;
        result.leechers = reply.leechers;
        result.completed = reply.completed;
        result.peers = reply.peers;
        return result;
    }

    // Sends `request` and waits for its answer, sending it again after each silent period
    // while n stays within the limit. With `carriesId`, gives up with `expired` instead of
    // sending a connection id that is no longer valid.
    Outcome Ask(const std::vector<uint8_t>& request, Packet::Action action, uint32_t transaction,
                bool carriesId) {
        // retransmission_ is a member, not a loop variable: the connect exchange and the request
        // share its count, so the request's first wait is as long as the connect's last one. With
        // a base of 15 s, n = 0 waits 15 s, n = 3 waits 120 s and n = 8 waits 64 minutes.
        for (bool first = true; retransmission_ <= timing_.maxRetransmission;
             ++retransmission_, first = false) {
            // This is checked only before a resend, since the first send uses an id just found or
            // stored. Once the stored id's minute has passed, the request is not sent with it; Run
            // forgets the id and connects again.
            if (carriesId && !first && !UdpConnectionIds::Shared().Find(key_, Clock::now()))
                return Outcome{std::nullopt, {}, true};
            // MSG_NOSIGNAL keeps a failing send from raising SIGPIPE; the errno text is returned
            // instead.
            if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) < 0)
                return Outcome{std::nullopt, Unreachable(std::strerror(errno)), false};
            const auto deadline = Clock::now() + timing_.base * (1 << retransmission_);
            Outcome outcome = AwaitReply(action, transaction, deadline);
            // A timeout yields neither a reply nor an error, and the loop sends again with the
            // next, doubled wait.
            if (outcome.reply || !outcome.failure.error.empty())
                return outcome;
        }
        return Outcome{std::nullopt, Unreachable("el tracker no responde"), false};
    }

    // The answer before `deadline`; neither reply nor error when the time ran out.
    Outcome AwaitReply(Packet::Action action, uint32_t transaction, Clock::time_point deadline) {
        std::vector<uint8_t> buffer(Packet::kMaxDatagramSize);
        while (true) {
            // The stop token is checked on every pass, and each poll lasts at most about
            // timing_.poll, so a stop ends the wait within roughly one poll interval.
            if (stop_.stop_requested())
                return Outcome{std::nullopt, Unreachable("Abortado"), false};
            const auto now = Clock::now();
            if (now >= deadline)
                return Outcome{};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
            pollfd watched{fd_, POLLIN, 0};
            // The cast to milliseconds rounds down; the extra millisecond keeps a wait of, say,
            // 0.4 ms left from becoming a zero-timeout poll that spins until the deadline.
            const int ready =
                ::poll(&watched, 1, static_cast<int>(std::min(left, timing_.poll).count()) + 1);
            // A timeout or an interrupted poll goes back to check the stop token and the deadline.
            if (ready <= 0)
                continue;
            const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                // A closed port answers a datagram with an ICMP message, reported here.
                return Outcome{std::nullopt, Unreachable(std::strerror(errno)), false};
            }
            Packet::Reply reply =
                Packet::Parse(buffer.data(), static_cast<std::size_t>(got), action, transaction,
                              family_, TrackerReply::kMaxPeers);
            // A Foreign datagram (another transaction, or under 8 bytes) is ignored, and the wait
            // goes on against the same deadline.
            if (reply.kind != Packet::Kind::Foreign)
                return Outcome{std::move(reply), {}, false};
        }
    }

    int fd_;
    AddressFamily family_;
    std::string key_;
    UdpTracker::Timing timing_;
    std::stop_token stop_;
    // The n of the next send, shared by all Ask calls of this conversation.
    int retransmission_ = 0;
};

std::string AddressKey(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    uint16_t port = 0;
    if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
        return std::string("[") + text + "]:" + std::to_string(port);
    }
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
    return std::string(text) + ":" + std::to_string(port);
}

Result Converse(const std::string& url, const UdpTracker::Timing& timing, std::stop_token stop,
                Packet::Action action,
                const std::function<std::vector<uint8_t>(uint64_t, uint32_t)>& build) {
    std::optional<Endpoint> endpoint = ParseUrl(url);
    if (!endpoint)
        return Unreachable("dirección de tracker no válida");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int resolved =
        ::getaddrinfo(endpoint->host.c_str(), endpoint->port.c_str(), &hints, &found);
    if (resolved != 0 || found == nullptr)
        return Unreachable(std::string("no se encontró ") + endpoint->host + ": " +
                           ::gai_strerror(resolved));
    // Frees the resolver's list on every return below.
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    // Only the first address the resolver returns is tried.
    const FileHandle socket(FileSystem::Default(),
                            ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.Get() < 0)
        return Unreachable(std::strerror(errno));
    // Connecting the datagram socket fixes the destination for send and limits recv to datagrams
    // from that address.
    if (::connect(socket.Get(), found->ai_addr, found->ai_addrlen) != 0)
        return Unreachable(std::strerror(errno));
    // Peers in an announce reply are read as being of the family the tracker was reached over.
    const AddressFamily family =
        found->ai_family == AF_INET6 ? AddressFamily::Ipv6 : AddressFamily::Ipv4;
    Conversation conversation(socket.Get(), family, AddressKey(found->ai_addr), timing,
                              std::move(stop));
    return conversation.Run(action, build);
}

}  // namespace

bool UdpTracker::Handles(const std::string& url) {
    if (url.size() < std::strlen(kScheme))
        return false;
    return std::equal(kScheme, kScheme + std::strlen(kScheme), url.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

UdpTracker::Result UdpTracker::Announce(const std::string& url, const AnnounceRequest& request,
                                        const Timing& timing, std::stop_token stop) {
    return Converse(url, timing, std::move(stop), Packet::Action::Announce,
                    [&request](uint64_t id, uint32_t transaction) {
                        return Packet::Announce(id, transaction, request);
                    });
}

UdpTracker::Result UdpTracker::Scrape(const std::string& url,
                                      const std::array<uint8_t, 20>& infoHash, const Timing& timing,
                                      std::stop_token stop) {
    return Converse(url, timing, std::move(stop), Packet::Action::Scrape,
                    [&infoHash](uint64_t id, uint32_t transaction) {
                        return Packet::Scrape(id, transaction, infoHash);
                    });
}

}  // namespace zelvora
