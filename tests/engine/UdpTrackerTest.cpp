// The UDP tracker protocol: the datagrams on their own, then whole exchanges with a scripted
// tracker on 127.0.0.1 that loses or refuses what the test tells it to.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/UdpConnectionIds.h"
#include "engine/UdpTracker.h"
#include "engine/UdpTrackerPacket.h"
#include "support/RawPeer.h"

namespace zelvora {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Packet = UdpTrackerPacket;

// Appends the 4 bytes of `value` high byte first, the network order every tracker field uses.
void PutU32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// Eight bytes, the high 32 bits first.
void PutU64(Bytes& out, uint64_t value) {
    PutU32(out, static_cast<uint32_t>(value >> 32));
    PutU32(out, static_cast<uint32_t>(value));
}

// Reads 4 bytes at `at` as a big-endian number; the caller keeps at + 4 within the datagram.
uint32_t GetU32(const Bytes& in, std::size_t at) {
    return (uint32_t{in[at]} << 24) | (uint32_t{in[at + 1]} << 16) | (uint32_t{in[at + 2]} << 8) |
           uint32_t{in[at + 3]};
}

// Eight bytes at `at` as one big-endian number, the high word first.
uint64_t GetU64(const Bytes& in, std::size_t at) {
    return (uint64_t{GetU32(in, at)} << 32) | GetU32(in, at + 4);
}

// The 8 bytes that start every tracker reply: the action, then the transaction id being answered.
Bytes Header(uint32_t action, uint32_t transaction) {
    Bytes out;
    PutU32(out, action);
    PutU32(out, transaction);
    return out;
}

// An announce reply: action 1, transaction, interval, leechers and seeders (20 bytes so far), then
// the peer entries exactly as given.
Bytes AnnounceReply(uint32_t transaction, const Bytes& peers, int32_t interval = 1800) {
    Bytes out = Header(1, transaction);
    PutU32(out, static_cast<uint32_t>(interval));
    PutU32(out, 7);  // leechers
    PutU32(out, 3);  // seeders
    out.insert(out.end(), peers.begin(), peers.end());
    return out;
}

// Action 3 followed by the raw text, with no terminator added.
Bytes ErrorReply(uint32_t transaction, const std::string& text) {
    Bytes out = Header(3, transaction);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

// Gives each field a distinct value so a field written at the wrong offset shows: info hash bytes
// 1 to 20, peer id bytes 0xA0 to 0xB3, and 5 GiB left, which needs more than 32 bits.
AnnounceRequest SampleRequest() {
    AnnounceRequest request;
    for (uint8_t i = 0; i < 20; ++i) {
        request.infoHash[i] = static_cast<uint8_t>(i + 1);
        request.peerId[i] = static_cast<uint8_t>(0xA0 + i);
    }
    request.port = 6881;
    request.uploaded = 1;
    request.downloaded = 2;
    request.left = 5ULL << 30;
    request.event = AnnounceRequest::Event::Started;
    request.key = 0xCAFEBABE;
    request.numWant = 50;
    return request;
}

// Parses the datagram as the answer to an announce with this transaction; the family sets the size
// of each peer entry.
Packet::Reply ParseAnnounce(const Bytes& datagram, uint32_t transaction,
                            AddressFamily family = AddressFamily::Ipv4) {
    return Packet::Parse(datagram.data(), datagram.size(), Packet::Action::Announce, transaction,
                         family, 200);
}

TEST(UdpTrackerPacketTest, RequestsCarryEveryFieldInNetworkOrder) {
    // A connect request: the fixed protocol constant in bytes 0 to 7, action 0, then the
    // transaction.
    const Bytes connect = Packet::Connect(0x01020304);
    ASSERT_EQ(connect.size(), Packet::kConnectSize);
    EXPECT_EQ(GetU64(connect, 0), 0x41727101980ULL);
    EXPECT_EQ(GetU32(connect, 8), 0u);
    EXPECT_EQ(GetU32(connect, 12), 0x01020304u);

    AnnounceRequest request = SampleRequest();
    // A forced address must be written as 4 bytes into the announce.
    request.forceIp = true;
    request.forcedIp = "10.1.2.3";
    // The connection id goes first, then action 1 and transaction 77.
    const Bytes announce = Packet::Announce(0x1122334455667788ULL, 77, request);
    ASSERT_EQ(announce.size(), Packet::kAnnounceSize);
    EXPECT_EQ(GetU64(announce, 0), 0x1122334455667788ULL);
    EXPECT_EQ(GetU32(announce, 8), 1u);
    EXPECT_EQ(GetU32(announce, 12), 77u);
    // Bytes 16 to 35 are the info hash and 36 to 55 the peer id.
    EXPECT_EQ(Bytes(announce.begin() + 16, announce.begin() + 36),
              Bytes(request.infoHash.begin(), request.infoHash.end()));
    EXPECT_EQ(Bytes(announce.begin() + 36, announce.begin() + 56),
              Bytes(request.peerId.begin(), request.peerId.end()));
    EXPECT_EQ(GetU64(announce, 56), 2u);           // downloaded
    EXPECT_EQ(GetU64(announce, 64), 5ULL << 30);   // left
    EXPECT_EQ(GetU64(announce, 72), 1u);           // uploaded
    EXPECT_EQ(GetU32(announce, 80), 2u);           // started
    EXPECT_EQ(GetU32(announce, 84), 0x0A010203u);  // the forced address
    EXPECT_EQ(GetU32(announce, 88), 0xCAFEBABEu);  // key
    EXPECT_EQ(GetU32(announce, 92), 50u);          // numwant
    // The port is the last two bytes, big-endian: 0x1A, 0xE1 = 6881.
    EXPECT_EQ(announce[96] * 256 + announce[97], 6881);

    // Completed is event 1; an address that does not parse is sent as 0, and numWant -1 as
    // 0xFFFFFFFF.
    request.event = AnnounceRequest::Event::Completed;
    request.forcedIp = "not an address";
    request.numWant = -1;
    const Bytes completed = Packet::Announce(1, 2, request);
    EXPECT_EQ(GetU32(completed, 80), 1u);
    EXPECT_EQ(GetU32(completed, 84), 0u);
    EXPECT_EQ(GetU32(completed, 92), 0xFFFFFFFFu);

    // A scrape: 16-byte header with action 2, then the 20-byte info hash, 36 bytes in all.
    const Bytes scrape = Packet::Scrape(9, 10, request.infoHash);
    ASSERT_EQ(scrape.size(), 36u);
    EXPECT_EQ(GetU32(scrape, 8), 2u);
}

// A datagram, the action it is taken to answer, and the kind Parse must report for transaction 42.
struct ReplyCase {
    const char* name;
    Bytes datagram;
    Packet::Action expected;
    Packet::Kind kind;
};

// Cuts a datagram to `size` bytes to build short replies.
Bytes Truncated(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// A connect reply: action 0, transaction and an 8-byte connection id, 16 bytes in all.
Bytes ConnectReply(uint32_t transaction, uint64_t id) {
    Bytes out = Header(0, transaction);
    PutU64(out, id);
    return out;
}

class UdpReplyKindTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(UdpReplyKindTest, ClassifiesTheDatagram) {
    const ReplyCase& c = GetParam();
    Packet::Reply reply = Packet::Parse(c.datagram.data(), c.datagram.size(), c.expected, 42,
                                        AddressFamily::Ipv4, 200);
    EXPECT_EQ(reply.kind, c.kind);
}

using Action = Packet::Action;
using Kind = Packet::Kind;
// Foreign means a reply to another transaction, or one too short (7 bytes) to read the transaction
// at all, and also an error reply whose transaction differs; Malformed means a reply to ours that
// is cut short (a 15-byte connect, a 19-byte announce), carries another action than the one asked,
// or is a scrape reply with no counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, UdpReplyKindTest,
    ::testing::Values(
        ReplyCase{"Connected", ConnectReply(42, 5), Action::Connect, Kind::Connected},
        ReplyCase{"WrongTransactionIsIgnored", ConnectReply(43, 5), Action::Connect, Kind::Foreign},
        ReplyCase{"TooShortToTellIsIgnored", Truncated(ConnectReply(42, 5), 7), Action::Connect,
                  Kind::Foreign},
        ReplyCase{"ShortConnectReply", Truncated(ConnectReply(42, 5), 15), Action::Connect,
                  Kind::Malformed},
        ReplyCase{"ShortAnnounceReply", Truncated(AnnounceReply(42, {}), 19), Action::Announce,
                  Kind::Malformed},
        ReplyCase{"OtherActionThanAsked", ConnectReply(42, 5), Action::Announce, Kind::Malformed},
        ReplyCase{"ErrorWithWrongTransactionIsIgnored", ErrorReply(41, "x"), Action::Announce,
                  Kind::Foreign},
        ReplyCase{"EmptyScrapeReply", Header(2, 42), Action::Scrape, Kind::Malformed}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(UdpTrackerPacketTest, AnnounceReplyKeepsWholeUsablePeersOnly) {
    const Bytes peers = {127, 0, 0, 1, 0x1A, 0xE1,  // 127.0.0.1:6881
                         127, 0, 0, 2, 0,    0,     // port 0
                         224, 0, 0, 1, 0,    80,    // multicast
                         10,  0, 0, 9, 0,    81,    // 10.0.0.9:81
                         10,  0, 0};                // a partial entry
    Packet::Reply reply = ParseAnnounce(AnnounceReply(42, peers, 900), 42);
    ASSERT_EQ(reply.kind, Kind::Announced);
    EXPECT_EQ(reply.interval, 900);
    EXPECT_EQ(reply.leechers, 7u);
    EXPECT_EQ(reply.seeders, 3u);
    ASSERT_EQ(reply.peers.size(), 2u);
    EXPECT_EQ(reply.peers[0].address, "127.0.0.1");
    EXPECT_EQ(reply.peers[0].port, 6881);
    EXPECT_EQ(reply.peers[1].address, "10.0.0.9");
    // Entries from an announce reply carry no peer id.
    EXPECT_FALSE(reply.peers[0].peerId.has_value());

    // One 18-byte IPv6 entry: 16 address bytes, the last set to 1 for ::1, then port 0x1AE2 =
    // 6882.
    Bytes v6(18, 0);
    v6[15] = 1;  // ::1
    v6[16] = 0x1A;
    v6[17] = 0xE2;
    Packet::Reply six = ParseAnnounce(AnnounceReply(42, v6), 42, AddressFamily::Ipv6);
    ASSERT_EQ(six.peers.size(), 1u);
    EXPECT_EQ(six.peers[0].address, "::1");
    EXPECT_EQ(six.peers[0].port, 6882);
}

TEST(UdpTrackerPacketTest, ErrorTextIsPrintableBoundedAndEndsAtNul) {
    // The tab becomes a space and the text ends at the NUL, so the bytes after it are dropped; 17
    // is the length including the NUL.
    Packet::Reply reply = ParseAnnounce(ErrorReply(42, std::string("mal\ttorrent\0resto", 17)), 42);
    ASSERT_EQ(reply.kind, Kind::Error);
    EXPECT_EQ(reply.message, "mal torrent");
    // 5000 bytes of text are cut to kMaxMessageLength.
    Packet::Reply longer = ParseAnnounce(ErrorReply(42, std::string(5000, 'x')), 42);
    EXPECT_EQ(longer.message.size(), Packet::kMaxMessageLength);
}

TEST(UdpTrackerPacketTest, IntervalBecomesTheNextAnnounceDelay) {
    // Seconds become milliseconds; zero or a negative interval falls back to 300000 ms; 2000000000
    // s would be 2e12 ms and is clamped to 2147483647, the int32 maximum.
    EXPECT_EQ(Packet::NextAnnounceDelayMs(1800), 1800000);
    EXPECT_EQ(Packet::NextAnnounceDelayMs(0), 300000);
    EXPECT_EQ(Packet::NextAnnounceDelayMs(-5), 300000);
    EXPECT_EQ(Packet::NextAnnounceDelayMs(2000000000), 2147483647);
}

TEST(UdpConnectionIdsTest, AnIdServesForOneMinuteOnly) {
    // Ids are keyed by the host:port text and last under one minute: found at 59 s, gone at 60 s,
    // absent for another port, and removed at once by Forget.
    UdpConnectionIds ids;
    const auto start = UdpConnectionIds::Clock::now();
    ids.Store("127.0.0.1:1", 99, start);
    EXPECT_EQ(ids.Find("127.0.0.1:1", start + 59s), std::optional<uint64_t>(99));
    EXPECT_EQ(ids.Find("127.0.0.1:1", start + 60s), std::nullopt);
    EXPECT_EQ(ids.Find("127.0.0.1:2", start), std::nullopt);
    ids.Forget("127.0.0.1:1");
    EXPECT_EQ(ids.Find("127.0.0.1:1", start), std::nullopt);
}

// A UDP tracker on 127.0.0.1 (or ::1) run by the test: each datagram it receives is recorded
// and answered with what the script returns for it (nothing: the datagram is "lost").
class ScriptedUdpTracker {
  public:
    using Script = std::function<std::optional<Bytes>(const Bytes& request, int index)>;
    // Which loopback address the tracker binds to.
    enum class On { Ipv4Loopback, Ipv6Loopback };

    // Binds with port 0 so the system picks a free port, read back with getsockname; the serving
    // thread starts last, on a bound socket.
    explicit ScriptedUdpTracker(Script script, On on = On::Ipv4Loopback)
        : script_(std::move(script)), host_(on == On::Ipv4Loopback ? "127.0.0.1" : "[::1]") {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (on == On::Ipv4Loopback) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof(sockaddr_in);
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            length = sizeof(sockaddr_in6);
        }
        fd_ = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(on == On::Ipv4Loopback
                          ? reinterpret_cast<const sockaddr_in*>(&address)->sin_port
                          : reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
        // A port used by an earlier test may come round again within the id's minute.
        UdpConnectionIds::Shared().Forget(host_ + ":" + std::to_string(port_));
        thread_ = std::thread([this] { Serve(); });
    }
    // Clears the flag, joins the thread, which notices within one 20 ms poll, and only then closes
    // the socket, so Serve never reads a closed descriptor.
    ~ScriptedUdpTracker() {
        running_ = false;
        thread_.join();
        ::close(fd_);
    }
    ScriptedUdpTracker(const ScriptedUdpTracker&) = delete;
    ScriptedUdpTracker& operator=(const ScriptedUdpTracker&) = delete;

    std::string Url() const { return "udp://" + host_ + ":" + std::to_string(port_) + "/announce"; }
    // Returns a copy taken under the lock, since Serve appends from its own thread.
    std::vector<Bytes> Received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Bytes 8 to 11 of a connect, announce or scrape request hold the action (0, 1 or 2);
    // datagrams shorter than 12 bytes are not counted.
    std::size_t CountOfAction(uint32_t action) const {
        std::size_t count = 0;
        for (const Bytes& request : Received()) {
            if (request.size() >= 12 && GetU32(request, 8) == action)
                ++count;
        }
        return count;
    }

  private:
    // Runs on the tracker's own thread until the destructor clears running_.
    void Serve() {
        while (running_) {
            pollfd watched{fd_, POLLIN, 0};
            // Waits at most 20 ms, so a cleared running_ ends the loop soon even with no traffic.
            if (::poll(&watched, 1, 20) <= 0)
                continue;
            // 2048 bytes is larger than any request sent here.
            Bytes buffer(2048);
            sockaddr_storage from{};
            socklen_t length = sizeof from;
            ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
            if (got <= 0)
                continue;
            buffer.resize(static_cast<std::size_t>(got));
            int index = 0;
            {
                std::lock_guard lock(mutex_);
                // Each datagram is recorded before the script sees it, so index is its arrival
                // position from 0, and Received() lists lost datagrams too.
                received_.push_back(buffer);
                index = static_cast<int>(received_.size()) - 1;
            }
            // A nullopt from the script leaves the datagram unanswered; a reply goes back to the
            // sender's address.
            if (std::optional<Bytes> reply = script_(buffer, index)) {
                ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from),
                         length);
            }
        }
    }

    Script script_;
    std::string host_;
    int fd_ = -1;
    uint16_t port_ = 0;
    // Written by the destructor and read by the serving thread.
    std::atomic<bool> running_{true};
    // Guards received_ only; mutable so the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Bytes> received_;
    std::thread thread_;
};

// A 100 ms first wait and 10 ms polling keep exchanges short; the silent-tracker test shows the
// wait doubling from this base.
UdpTracker::Timing FastTiming(int maxRetransmission = UdpTracker::kProtocolRetransmissionLimit) {
    UdpTracker::Timing timing;
    timing.base = 100ms;
    timing.maxRetransmission = maxRetransmission;
    timing.poll = 10ms;
    return timing;
}

// Answers connects with `id` and announces with one peer; `lose` says which datagrams (by
// arrival index) go unanswered, `refuse` answers announces with an error instead.
std::optional<Bytes> TrackerAnswer(const Bytes& request, int index, uint64_t id,
                                   const std::vector<int>& lose, bool refuse = false) {
    if (std::find(lose.begin(), lose.end(), index) != lose.end())
        return std::nullopt;
    // The transaction id sits at bytes 12 to 15 of both connect and announce requests.
    const uint32_t transaction = GetU32(request, 12);
    if (GetU32(request, 8) == 0)
        return ConnectReply(transaction, id);
    // Every announce must carry the id this tracker handed out.
    EXPECT_EQ(GetU64(request, 0), id) << "announce with another connection id";
    if (refuse)
        return ErrorReply(transaction, "torrent no registrado");
    return AnnounceReply(transaction, {127, 0, 0, 9, 0x1A, 0xE1}, 600);
}

TEST(UdpTrackerTest, LostDatagramsAreSentAgainWithTheSameConnectionId) {
    ScriptedUdpTracker tracker([](const Bytes& request, int index) {
        return TrackerAnswer(request, index, 0xABCDEF, {0, 2});  // the first connect and announce
    });
    // Arrival order is connect (0, lost), connect again (1), announce (2, lost), announce again
    // (3): each lost datagram is sent again after its wait, and the resent announce still carries
    // 0xABCDEF.
    UdpTracker::Result result = UdpTracker::Announce(tracker.Url(), SampleRequest(), FastTiming());
    ASSERT_EQ(result.status, UdpTracker::Result::Status::Accepted) << result.error;
    EXPECT_EQ(result.interval, 600);
    EXPECT_EQ(result.seeders, 3u);
    ASSERT_EQ(result.peers.size(), 1u);
    EXPECT_EQ(result.peers[0].address, "127.0.0.9");
    // A slow machine may add a retransmission of its own, never take one away.
    const std::size_t connects = tracker.CountOfAction(0);
    EXPECT_GE(connects, 2u);
    EXPECT_GE(tracker.CountOfAction(1), 2u);

    // Within the minute the id is used again without a connect.
    result = UdpTracker::Announce(tracker.Url(), SampleRequest(), FastTiming());
    EXPECT_EQ(result.status, UdpTracker::Result::Status::Accepted) << result.error;
    // The second announce added no connect of its own.
    EXPECT_EQ(tracker.CountOfAction(0), connects);
}

// Over IPv6 the same exchange carries 18-byte peer entries.
TEST(UdpTrackerTest, TrackerOnIpv6LoopbackGivesIpv6Peers) {
    if (!test::RawPeer::HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no ::1";
    ScriptedUdpTracker tracker(
        [](const Bytes& request, int /*index*/) -> std::optional<Bytes> {
            const uint32_t transaction = GetU32(request, 12);
            if (GetU32(request, 8) == 0)
                return ConnectReply(transaction, 0x5151);
            // An 18-byte entry: 16 address bytes, then the two port bytes pushed below.
            Bytes peer(16, 0);
            peer[0] = 0x20;  // 2001:db8::7, port 6881
            peer[1] = 0x01;
            peer[2] = 0x0D;
            peer[3] = 0xB8;
            peer[15] = 7;
            peer.push_back(0x1A);
            peer.push_back(0xE1);
            return AnnounceReply(transaction, peer, 900);
        },
        ScriptedUdpTracker::On::Ipv6Loopback);
    UdpTracker::Result result = UdpTracker::Announce(tracker.Url(), SampleRequest(), FastTiming());
    ASSERT_EQ(result.status, UdpTracker::Result::Status::Accepted) << result.error;
    ASSERT_EQ(result.peers.size(), 1u);
    EXPECT_EQ(result.peers[0].address, "2001:db8::7");
    EXPECT_EQ(result.peers[0].port, 6881);
}

TEST(UdpTrackerTest, ErrorReplyIsARefusalWithTheTrackersText) {
    ScriptedUdpTracker tracker(
        [](const Bytes& request, int index) { return TrackerAnswer(request, index, 7, {}, true); });
    UdpTracker::Result result = UdpTracker::Announce(tracker.Url(), SampleRequest(), FastTiming());
    // Refused, with the tracker's own text as the error.
    EXPECT_EQ(result.status, UdpTracker::Result::Status::Refused);
    EXPECT_EQ(result.error, "torrent no registrado");
    // The refused id is not trusted again: the next announce connects first.
    const std::size_t connects = tracker.CountOfAction(0);
    UdpTracker::Announce(tracker.Url(), SampleRequest(), FastTiming());
    // Only a new connect shows the id was dropped.
    EXPECT_GT(tracker.CountOfAction(0), connects);
}

TEST(UdpTrackerTest, AnswersOfOtherTransactionsAreIgnored) {
    ScriptedUdpTracker tracker([](const Bytes& request, int index) -> std::optional<Bytes> {
        if (index == 0)  // a stale answer first; the real one after the retransmission
            return ConnectReply(GetU32(request, 12) + 1, 5);
        return TrackerAnswer(request, index, 5, {});
    });
    UdpTracker::Result result = UdpTracker::Announce(tracker.Url(), SampleRequest(), FastTiming());
    EXPECT_EQ(result.status, UdpTracker::Result::Status::Accepted) << result.error;
    // The ignored answer leaves the client waiting, so the connect is sent at least twice.
    EXPECT_GE(tracker.CountOfAction(0), 2u);
}

TEST(UdpTrackerTest, SilentTrackerGivesUpAfterTheRetransmissionLimit) {
    ScriptedUdpTracker tracker([](const Bytes&, int) { return std::optional<Bytes>(); });
    const auto start = std::chrono::steady_clock::now();
    // A limit of 2 allows attempts n = 0, 1 and 2, then the announce gives up.
    UdpTracker::Result result = UdpTracker::Announce(tracker.Url(), SampleRequest(), FastTiming(2));
    EXPECT_EQ(result.status, UdpTracker::Result::Status::Unreachable);
    EXPECT_EQ(result.error, "el tracker no responde");
    EXPECT_EQ(tracker.CountOfAction(0), 3u);  // n = 0, 1, 2
    // Each wait doubles from the 100 ms base: 100 + 200 + 400 = 700 ms at least before giving up.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 7 * 100ms);
}

TEST(UdpTrackerTest, StopEndsTheWait) {
    ScriptedUdpTracker tracker([](const Bytes&, int) { return std::optional<Bytes>(); });
    std::stop_source stop;
    UdpTracker::Timing slow = FastTiming();
    // A 60 s first wait: only the stop can end the announce within the 10 s bound.
    slow.base = 60s;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    // The token is passed to Announce while the other thread requests the stop after 100 ms.
    UdpTracker::Result result =
        UdpTracker::Announce(tracker.Url(), SampleRequest(), slow, stop.get_token());
    stopper.join();
    EXPECT_EQ(result.status, UdpTracker::Result::Status::Unreachable);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(UdpTrackerTest, ClosedPortFailsAtOnce) {
    // A port just closed: its number is known to be free.
    uint16_t port = 0;
    {
        ScriptedUdpTracker probe([](const Bytes&, int) { return std::optional<Bytes>(); });
        port = static_cast<uint16_t>(std::stoi(probe.Url().substr(16)));
    }
    // The probe is gone, so nothing listens on that port; with a 60 s first wait, a result in
    // under 10 s shows the failure came from the closed port and not from waiting out a timeout.
    UdpTracker::Timing slow = FastTiming();
    slow.base = 60s;
    const auto start = std::chrono::steady_clock::now();
    UdpTracker::Result result = UdpTracker::Announce(
        "udp://127.0.0.1:" + std::to_string(port) + "/announce", SampleRequest(), slow);
    EXPECT_EQ(result.status, UdpTracker::Result::Status::Unreachable);
    EXPECT_FALSE(result.error.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(UdpTrackerTest, ScrapeReadsTheCounts) {
    ScriptedUdpTracker tracker([](const Bytes& request, int) -> std::optional<Bytes> {
        const uint32_t transaction = GetU32(request, 12);
        if (GetU32(request, 8) == 0)
            return ConnectReply(transaction, 11);
        // A scrape reply: action 2, the transaction, then seeders, completed and leechers in that
        // order.
        Bytes out = Header(2, transaction);
        PutU32(out, 4);  // seeders
        PutU32(out, 9);  // completed
        PutU32(out, 6);  // leechers
        return out;
    });
    UdpTracker::Result result =
        UdpTracker::Scrape(tracker.Url(), SampleRequest().infoHash, FastTiming());
    ASSERT_EQ(result.status, UdpTracker::Result::Status::Accepted) << result.error;
    EXPECT_EQ(result.seeders, 4u);
    EXPECT_EQ(result.completed, 9u);
    EXPECT_EQ(result.leechers, 6u);
}

TEST(UdpTrackerTest, AddressesWithoutAPortAreRefusedBeforeAnyTraffic) {
    // Each is refused before any datagram is sent: no port, port 0, an empty host, an unclosed
    // IPv6 bracket and a port above 65535.
    for (const char* url : {"udp://127.0.0.1/announce", "udp://127.0.0.1:0", "udp://:80",
                            "udp://[::1/announce", "udp://127.0.0.1:99999"}) {
        UdpTracker::Result result = UdpTracker::Announce(url, SampleRequest(), FastTiming());
        EXPECT_EQ(result.status, UdpTracker::Result::Status::Unreachable) << url;
        EXPECT_EQ(result.error, "dirección de tracker no válida") << url;
    }
    // The scheme is matched without regard to case, and an http URL is turned down.
    EXPECT_TRUE(UdpTracker::Handles("UDP://x:1"));
    EXPECT_FALSE(UdpTracker::Handles("http://x:1/announce"));
}

}  // namespace
}  // namespace zelvora
