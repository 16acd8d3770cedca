/*
 * Exercises DataSocket and the shared SocketLayer beat over real loopback connections, with
 * RawPeer as the scripted far end. Events counts the accept, close, connect, receive and sent
 * callbacks of one socket and lets a test act inside them; AcceptedPair gives most tests a
 * listening socket, the socket it accepted into and the connected raw peer. The tests either run
 * the event loop through ProcessEventsUntil or call SocketLayer::Instance().Beat() by hand, so a
 * limited send queue drains only on the beat. They cover send limits and low-water reporting,
 * reserved queue room, receive buffering, connect results, IPv6, the open-socket count and sockets
 * destroyed from inside their own callbacks.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/DataSocket.h"
#include "engine/SocketLayer.h"
#include "support/CoreApp.h"
#include "support/MetainfoWriter.h"
#include "support/RawPeer.h"

namespace zelvora::test {
namespace {

using namespace std::chrono_literals;

// Counts the five callbacks of one socket and lets a test act inside them.
struct Events {
    // Each counter grows by one per callback, so a test can check how often an event came, not
    // only whether it came.
    int accepts = 0;
    int closes = 0;
    int connects = 0;
    int receives = 0;
    int sents = 0;
    // Stays -1 until onConnect reports; a successful connect sets it to 0.
    int connectError = -1;
    std::function<void(DataSocket&)> onAccept;
    std::function<void(DataSocket&)> onReceive;
    std::function<void(DataSocket&)> onClose;

    // The socket gets `this` as its user pointer, so an Events must stay at the same address,
    // neither moved nor copied, while the socket can still call back. The five handlers go in the
    // order accept, close, connect, receive, sent.
    void Attach(DataSocket& socket) {
        // The optional hooks are read when each event fires, so a test may set or change onAccept,
        // onReceive and onClose after Attach.
        socket.SetCallbacks(
            [](DataSocket& s, void* self, int) {
                auto* events = static_cast<Events*>(self);
                ++events->accepts;
                if (events->onAccept)
                    events->onAccept(s);
            },
            [](DataSocket& s, void* self, int) {
                auto* events = static_cast<Events*>(self);
                ++events->closes;
                if (events->onClose)
                    events->onClose(s);
            },
            [](DataSocket&, void* self, int error) {
                auto* events = static_cast<Events*>(self);
                ++events->connects;
                events->connectError = error;
            },
            [](DataSocket& s, void* self, int) {
                auto* events = static_cast<Events*>(self);
                ++events->receives;
                if (events->onReceive)
                    events->onReceive(s);
            },
            [](DataSocket&, void* self, int) { ++static_cast<Events*>(self)->sents; }, this);
    }
};

// The seed varies the content, so two buffers of the same size can still be told apart once
// received.
std::string Bytes(std::size_t size, uint32_t seed = 7) {
    return MetainfoWriter::PatternData(size, seed);
}

// Copies only the received bytes not yet consumed, starting at the front of the buffer.
std::string Contents(const DataSocket& socket) {
    return std::string(reinterpret_cast<const char*>(socket.ReceiveData()),
                       socket.ReceivedLength());
}

// A port on which nothing listens.
uint16_t UnusedPort() {
    // The listener closes when `probe` goes out of scope at return, so a later connect to this
    // port is refused.
    RawPeer probe = RawPeer::ListenOnAnyPort();
    return probe.LocalPort();  // closed again when the probe goes
}

// A listening DataSocket that accepts into `accepted`, and a raw peer connected to it.
class AcceptedPair : public ::testing::Test {
  protected:
    // accepted_ gets its Events before the peer connects, so the accepted socket reports from its
    // very first event.
    void SetUp() override {
        EnsureCoreApp();
        listenerEvents_.onAccept = [this](DataSocket& s) { s.Accept(accepted_); };
        listenerEvents_.Attach(listener_);
        ASSERT_TRUE(listener_.Open(0));
        ASSERT_TRUE(listener_.Listen());
        events_.Attach(accepted_);
        peer_ = RawPeer::ConnectTo(listener_.LocalPort());
        ASSERT_TRUE(peer_.IsOpen());
        // The accept only happens while the event loop runs, so waiting here is what makes
        // accepted_ connected before each test body starts.
        ASSERT_TRUE(ProcessEventsUntil([this] { return accepted_.IsConnected(); }, 5s));
    }

    DataSocket listener_;
    Events listenerEvents_;
    DataSocket accepted_;
    Events events_;
    RawPeer peer_;
};

// perBeat is how many bytes one beat is expected to take; the cases expect at least 512 even when
// half the limit is less (limit 100 or 1024).
struct BeatCase {
    uint32_t limit;
    uint32_t queued;
    uint32_t perBeat;
    uint32_t lowWater = 0;  // onSent after every beat that leaves at most this much queued
};

class BeatLimitTest : public AcceptedPair, public ::testing::WithParamInterface<BeatCase> {};

// The beats are driven by hand, without running the event loop in between, so nothing but
// the beat can drain the queue.
TEST_P(BeatLimitTest, EachBeatOffersHalfTheLimitAndOnSentComesAtTheLowWaterMark) {
    const BeatCase& c = GetParam();
    accepted_.SetSendLimit(c.limit);
    accepted_.SetSendLowWater(c.lowWater);
    const std::string data = Bytes(c.queued);
    ASSERT_EQ(accepted_.Send(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
              data.size());
    const uint64_t sentBefore = accepted_.SentTotal();
    uint32_t left = c.queued;
    int sents = 0;
    // Mirrors the expected drain beat by beat: with limit 100 and 1500 queued, left goes 988, 476,
    // 0, so three beats.
    while (left > 0) {
        SocketLayer::Instance().Beat();
        left -= std::min(left, c.perBeat);
        ASSERT_EQ(accepted_.QueuedBytes(), left);
        EXPECT_EQ(accepted_.SentTotal() - sentBefore, c.queued - left);
        // With lowWater 3000 and 7000 queued, left goes 5500, 4000, 2500, 1000, 0, and onSent
        // comes after each of the last three; with the default 0 it comes only when the queue is
        // empty.
        if (left <= c.lowWater)
            ++sents;
        EXPECT_EQ(events_.sents, sents) << left << " bytes left";
    }
    SocketLayer::Instance().Beat();
    EXPECT_EQ(events_.sents, sents);  // an empty queue does not report again
    // All queued bytes must reach the peer in the order they were sent.
    EXPECT_EQ(peer_.Read(c.queued), data);
}

// The 2000000 limit case takes the whole 30000 in one beat because the queue holds less than one
// beat's share.
INSTANTIATE_TEST_SUITE_P(Limits, BeatLimitTest,
                         ::testing::Values(BeatCase{3000, 4000, 1500}, BeatCase{100, 1500, 512},
                                           BeatCase{1024, 600, 512},
                                           BeatCase{2000000, 30000, 30000},
                                           BeatCase{3000, 7000, 1500, 3000},
                                           BeatCase{3000, 2000, 1500, 3000}));

// No send limit is set here, so socket readiness alone drains the queue.
TEST_F(AcceptedPair, WithoutLimitTheQueueGoesOutWithoutWaitingForTheBeat) {
    const std::string data = Bytes(1 << 20);
    const uint64_t beats = SocketLayer::Instance().BeatCount();
    ASSERT_EQ(accepted_.Send(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
              data.size());
    EXPECT_EQ(peer_.Read(data.size()), data);
    ASSERT_TRUE(ProcessEventsUntil([this] { return events_.sents == 1; }, 5s));
    EXPECT_EQ(accepted_.QueuedBytes(), 0u);
    // A megabyte at the beat's pace would have needed many beats.
    EXPECT_LE(SocketLayer::Instance().BeatCount() - beats, 2u);
}

// An answer queued and pushed from inside onReceive is on the wire before the owner returns;
// onSent still comes once, after the callback, not from inside it.
TEST_F(AcceptedPair, SendQueuedNowAnswersBeforeTheCallbackReturns) {
    // onReceive consumes the ping, queues the answer and pushes it out at once; the blocking read
    // inside the callback can only succeed if the bytes were already written.
    const std::string answer = Bytes(2000, 3);
    std::optional<std::string> arrivedInside;
    int sentsInside = -1;
    events_.onReceive = [&](DataSocket& s) {
        s.Consume(s.ReceivedLength());
        s.Send(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
        s.SendQueuedNow();
        // Read before returning from the callback: 0 shows onSent is not called from inside
        // SendQueuedNow.
        sentsInside = events_.sents;
        arrivedInside = peer_.Read(answer.size(), 2s);
    };
    ASSERT_TRUE(peer_.Send("ping"));
    ASSERT_TRUE(ProcessEventsUntil([this] { return events_.sents == 1; }, 5s));
    EXPECT_EQ(arrivedInside, answer);
    EXPECT_EQ(sentsInside, 0);
    // Gives any duplicate onSent time to arrive before checking that it came exactly once.
    ProcessEventsUntil([] { return false; }, 20ms);
    EXPECT_EQ(events_.sents, 1);
}

// With a limit the pushed byte stays queued; only the beat sends it and reports onSent once.
TEST_F(AcceptedPair, SendQueuedNowLeavesALimitedQueueToTheBeat) {
    accepted_.SetSendLimit(4000);
    const std::string data = "x";
    accepted_.Send(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    accepted_.SendQueuedNow();
    EXPECT_EQ(accepted_.QueuedBytes(), 1u);
    SocketLayer::Instance().Beat();
    EXPECT_EQ(accepted_.QueuedBytes(), 0u);
    EXPECT_EQ(events_.sents, 1);
}

// An owner may fill the send queue in place (a block read from disk straight into it): the
// room queues nothing until committed, keeps its place behind what was queued before, and
// room given up (a read that failed) leaves no trace.
TEST_F(AcceptedPair, ReservedRoomGoesOutOnlyOnceCommittedInQueueOrder) {
    accepted_.SetSendLimit(4000);  // nothing leaves before the beat
    const auto send = [this](const std::string& text) {
        accepted_.Send(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    send("head");
    // The room is a writable pointer into the queue; QueuedBytes still counts only the four bytes
    // of "head" until CommitSend.
    uint8_t* room = accepted_.ReserveSend(10);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(accepted_.QueuedBytes(), 4u);
    std::memcpy(room, "0123456789", 10);
    accepted_.CommitSend(10);
    ASSERT_NE(accepted_.ReserveSend(6), nullptr);  // given up: never committed
    send("tail");
    accepted_.CommitSend(6);  // the room went to "tail": nothing more is queued
    // 4 bytes of "head" plus 10 committed plus 4 of "tail" make 18; the six reserved bytes never
    // count.
    EXPECT_EQ(accepted_.QueuedBytes(), 18u);
    SocketLayer::Instance().Beat();
    EXPECT_EQ(peer_.Read(18), "head0123456789tail");
    EXPECT_EQ(accepted_.QueuedBytes(), 0u);
}

// A socket never opened or connected offers no room, and a CommitSend with nothing reserved queues
// nothing.
TEST(DataSocketReserve, NoRoomWithoutAConnection) {
    EnsureCoreApp();
    DataSocket socket;
    EXPECT_EQ(socket.ReserveSend(16), nullptr);
    socket.CommitSend(16);
    EXPECT_EQ(socket.QueuedBytes(), 0u);
}

TEST_F(AcceptedPair, LimitedSocketWaitsForTheBeat) {
    accepted_.SetSendLimit(4000);
    const std::string data = "x";
    accepted_.Send(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    // Readiness alone does not drain a limited queue: only the beat does.
    ProcessEventsUntil([] { return false; }, 20ms);
    const uint64_t beats = SocketLayer::Instance().BeatCount();
    // A beat may fall within the 20 ms wait; then the byte is already gone and the count shows a
    // beat ran, otherwise the next beat must take it.
    if (accepted_.QueuedBytes() == 1) {
        EXPECT_TRUE(ProcessEventsUntil([this] { return accepted_.QueuedBytes() == 0; }, 3s));
        EXPECT_GT(SocketLayer::Instance().BeatCount(), beats);
    } else {
        EXPECT_GT(beats, 0u);  // a beat happened to fall into the 20 ms
    }
}

// The data and the close arrive together, so no onReceive comes, yet the bytes stay readable after
// the close callback.
TEST_F(AcceptedPair, OrderlyCloseKeepsTheBytesReadBeforeIt) {
    const std::string data = Bytes(3000);
    ASSERT_TRUE(peer_.Send(data));
    peer_.Close();
    ASSERT_TRUE(ProcessEventsUntil([this] { return events_.closes == 1; }, 5s));
    EXPECT_EQ(events_.receives, 0);
    EXPECT_EQ(Contents(accepted_), data);
    EXPECT_FALSE(accepted_.IsConnected());
    // The end of the connection is reported once, not again on every turn of the loop.
    ProcessEventsUntil([] { return false; }, 50ms);
    EXPECT_EQ(events_.closes, 1);
    const uint8_t more = 1;
    // Send on a closed socket takes nothing and returns 0.
    EXPECT_EQ(accepted_.Send(&more, 1), 0u);
}

// An abortive reset reaches the owner through the same close callback as an orderly close.
TEST_F(AcceptedPair, ResetByThePeerIsAClose) {
    peer_.Reset();
    ASSERT_TRUE(ProcessEventsUntil([this] { return events_.closes == 1; }, 5s));
    EXPECT_FALSE(accepted_.IsConnected());
}

// The buffer grows to exactly what arrived, 3000, with no extra room.
TEST_F(AcceptedPair, ReceiveBufferGrowsExactlyAndConsumedBytesLeaveTheFront) {
    const std::string first = Bytes(3000, 1);
    ASSERT_TRUE(peer_.Send(first));
    ASSERT_TRUE(ProcessEventsUntil([this] { return accepted_.ReceivedLength() == 3000; }, 5s));
    EXPECT_EQ(accepted_.ReceiveCapacity(), 3000u);
    // Consuming 1000 leaves 2000 bytes, shown from the front of the buffer.
    accepted_.Consume(1000);
    EXPECT_EQ(Contents(accepted_), first.substr(1000));

    const std::string second = Bytes(1000, 2);
    ASSERT_TRUE(peer_.Send(second));
    // The second 1000 bytes fit into the 3000 capacity by reusing the 1000 consumed at the front.
    ASSERT_TRUE(ProcessEventsUntil([this] { return accepted_.ReceivedLength() == 3000; }, 5s));
    EXPECT_EQ(Contents(accepted_), first.substr(1000) + second);
    EXPECT_EQ(accepted_.ReceiveCapacity(), 3000u);  // the room in front was used

    accepted_.Consume(3000);
    EXPECT_EQ(accepted_.ReceivedLength(), 0u);
    // Consuming more than is buffered clamps to what is there, which here is nothing.
    accepted_.Consume(5);  // more than there is: nothing to take
    EXPECT_EQ(accepted_.ReceivedLength(), 0u);
    EXPECT_EQ(accepted_.ReceiveCapacity(), 3000u);  // never shrinks
}

// Three megabytes sent at once must arrive over several onReceive calls, none of them holding more
// than kDrainLimit bytes.
TEST_F(AcceptedPair, OneNotificationReadsABoundedAmount) {
    const std::string data = Bytes(3 << 20);
    std::string seen;
    uint32_t largest = 0;
    events_.onReceive = [&](DataSocket& s) {
        largest = std::max(largest, s.ReceivedLength());
        seen += Contents(s);
        s.Consume(s.ReceivedLength());
    };
    ASSERT_TRUE(peer_.Send(data));
    ASSERT_TRUE(ProcessEventsUntil([&] { return seen.size() == data.size(); }, 10s));
    EXPECT_EQ(seen, data);
    EXPECT_LE(largest, DataSocket::kDrainLimit);
    EXPECT_GT(events_.receives, 1);
}

// Address and Port of an accepted socket are the far end's, so the port must equal the raw peer's
// local port as getsockname reports it.
TEST_F(AcceptedPair, AcceptedSocketKnowsItsPeer) {
    EXPECT_EQ(accepted_.Address(), "127.0.0.1");
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(peer_.Handle(), reinterpret_cast<sockaddr*>(&local), &length), 0);
    EXPECT_EQ(accepted_.Port(), ntohs(local.sin_port));
    const std::string data = "sent at once";
    EXPECT_EQ(accepted_.Send(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
              data.size());
    EXPECT_EQ(peer_.Read(data.size()), data);
}

// Waiting for an empty queue makes sure all 300 bytes count as sent before the sample is taken.
TEST_F(AcceptedPair, RateSampleMovesThePeriodCounters) {
    const std::string in = Bytes(700);
    ASSERT_TRUE(peer_.Send(in));
    ASSERT_TRUE(ProcessEventsUntil([this] { return accepted_.ReceivedLength() == 700; }, 5s));
    const std::string out = Bytes(300);
    accepted_.Send(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    ASSERT_TRUE(ProcessEventsUntil([this] { return accepted_.QueuedBytes() == 0; }, 5s));
    accepted_.TakeRateSample();
    EXPECT_EQ(accepted_.LastReceived(), 700u);
    EXPECT_EQ(accepted_.LastSent(), 300u);
    // A second sample with no traffic in between reads 0, so each sample covers only the period
    // since the previous one.
    accepted_.TakeRateSample();
    EXPECT_EQ(accepted_.LastReceived(), 0u);
    EXPECT_EQ(accepted_.LastSent(), 0u);
}

// Connect returns false while the connection is still under way; bytes sent then are dropped, and
// Send returns 0.
TEST(DataSocketConnect, SendIsDroppedWhileConnectingAndTakenOnceConnected) {
    EnsureCoreApp();
    RawPeer server = RawPeer::ListenOnAnyPort();
    DataSocket socket;
    Events events;
    events.Attach(socket);
    ASSERT_TRUE(socket.Open(0));
    EXPECT_FALSE(socket.Connect("127.0.0.1", server.LocalPort()));
    const std::string data = "hello";
    EXPECT_EQ(socket.Send(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0u);
    // onConnect with error 0 marks success, after which Address and Port name the server.
    ASSERT_TRUE(ProcessEventsUntil([&] { return events.connects == 1; }, 5s));
    EXPECT_EQ(events.connectError, 0);
    EXPECT_TRUE(socket.IsConnected());
    EXPECT_EQ(socket.Address(), "127.0.0.1");
    EXPECT_EQ(socket.Port(), server.LocalPort());
    std::optional<RawPeer> accepted = server.Accept();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(socket.Send(reinterpret_cast<const uint8_t*>(data.data()), data.size()), data.size());
    // Only the second "hello" arrives: the one sent while connecting was never queued.
    EXPECT_EQ(accepted->Read(data.size()), data);  // only what was sent after the connect
}

// A refused connect comes through onConnect with ECONNREFUSED, and no onClose follows, so an owner
// handles failure in one place.
TEST(DataSocketConnect, RefusedConnectReportsTheErrorThroughOnConnect) {
    EnsureCoreApp();
    DataSocket socket;
    Events events;
    events.Attach(socket);
    ASSERT_TRUE(socket.Open(0));
    socket.Connect("127.0.0.1", UnusedPort());
    ASSERT_TRUE(ProcessEventsUntil([&] { return events.connects == 1; }, 5s));
    EXPECT_EQ(events.connectError, ECONNREFUSED);
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(events.closes, 0);
}

// One socket as Open makes it reaches IPv4 and IPv6 peers alike.
TEST(DataSocketConnect, ConnectsToIpv6AndIpv4Peers) {
    EnsureCoreApp();
    if (!RawPeer::HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
    RawPeer server4 = RawPeer::ListenOnAnyPort();
    RawPeer server6 = RawPeer::ListenOnIpv6Loopback();
    for (auto [host, server] : {std::pair{"::1", &server6}, std::pair{"127.0.0.1", &server4}}) {
        DataSocket socket;
        Events events;
        events.Attach(socket);
        ASSERT_TRUE(socket.Open(0));
        EXPECT_TRUE(socket.IsDualStack());
        socket.Connect(host, server->LocalPort());
        ASSERT_TRUE(ProcessEventsUntil([&] { return events.connects == 1; }, 5s)) << host;
        EXPECT_EQ(events.connectError, 0) << host;
        EXPECT_EQ(socket.Address(), host);
        std::optional<RawPeer> accepted = server->Accept();
        ASSERT_TRUE(accepted) << host;
        const std::string data = "over ";
        socket.Send(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        EXPECT_EQ(accepted->Read(data.size()), data) << host;
    }
}

// An IPv6 peer of the listener is known by its IPv6 address.
TEST(DataSocketLayer, ListenerAcceptsIpv6PeersBesideIpv4Ones) {
    EnsureCoreApp();
    if (!RawPeer::HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
    DataSocket listener;
    DataSocket target;
    Events events;
    events.onAccept = [&](DataSocket& s) { s.Accept(target); };
    events.Attach(listener);
    ASSERT_TRUE(listener.Open(0));
    ASSERT_TRUE(listener.Listen());
    RawPeer peer = RawPeer::ConnectToIpv6Loopback(listener.LocalPort());
    ASSERT_TRUE(peer.IsOpen());
    ASSERT_TRUE(ProcessEventsUntil([&] { return target.IsConnected(); }, 5s));
    // The accepted peer is named by its IPv6 text, and its port is read through sockaddr_in6
    // rather than sockaddr_in.
    EXPECT_EQ(target.Address(), "::1");
    sockaddr_in6 local{};
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(peer.Handle(), reinterpret_cast<sockaddr*>(&local), &length), 0);
    EXPECT_EQ(target.Port(), ntohs(local.sin6_port));
}

// A host name would need the resolver, which may block for seconds: the user-interface thread
// takes addresses only (names are resolved on the announce thread).
TEST(DataSocketConnect, HostNamesAndUnresolvableHostsStartNothing) {
    EnsureCoreApp();
    // The empty host and a name both make Connect return false, and nothing is reported within 100
    // ms.
    for (const char* host : {"", "localhost"}) {
        DataSocket socket;
        Events events;
        events.Attach(socket);
        ASSERT_TRUE(socket.Open(0));
        EXPECT_FALSE(socket.Connect(host, 6881));
        ProcessEventsUntil([] { return false; }, 100ms);
        EXPECT_EQ(events.connects, 0) << host;
        // No address is recorded for a connect that never started.
        EXPECT_TRUE(socket.Address().empty()) << host;
    }
}

// The beat runs as long as at least one DataSocket is open and stops when the count falls to zero.
TEST(DataSocketLayer, BeatRunsWhileAnySocketIsOpen) {
    EnsureCoreApp();
    const int before = DataSocket::OpenCount();
    // Any socket left open by an earlier test would keep the beat running and spoil the counts
    // below.
    ASSERT_EQ(before, 0) << "a socket of an earlier test is still open";
    DataSocket first;
    DataSocket second;
    ASSERT_TRUE(first.Open(0));
    ASSERT_TRUE(second.Open(0));
    EXPECT_EQ(DataSocket::OpenCount(), 2);
    EXPECT_TRUE(SocketLayer::Instance().BeatRunning());
    first.Close();
    EXPECT_EQ(DataSocket::OpenCount(), 1);
    EXPECT_TRUE(SocketLayer::Instance().BeatRunning());
    second.Close();
    EXPECT_EQ(DataSocket::OpenCount(), 0);
    EXPECT_FALSE(SocketLayer::Instance().BeatRunning());
    // Close on an already closed socket leaves the count unchanged.
    second.Close();  // closing twice changes nothing
    EXPECT_EQ(DataSocket::OpenCount(), 0);
    // Reopening after the count reached zero starts the beat again.
    ASSERT_TRUE(first.Open(0));
    EXPECT_TRUE(SocketLayer::Instance().BeatRunning());
    first.Close();
}

// A failed Open must leave the socket closed and not count it, and Listen on it then fails.
TEST(DataSocketLayer, OpenOnATakenPortFailsAndLeavesNothingOpen) {
    EnsureCoreApp();
    DataSocket holder;
    ASSERT_TRUE(holder.Open(0));
    ASSERT_TRUE(holder.Listen());
    const int open = DataSocket::OpenCount();
    DataSocket second;
    EXPECT_FALSE(second.Open(holder.LocalPort()));
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(DataSocket::OpenCount(), open);
    EXPECT_FALSE(second.Listen());
}

// Close gives up the old port; reopening on port 0 binds a new one, and only that port accepts.
TEST(DataSocketLayer, ListenerReopenedOnAnotherPortAcceptsThere) {
    EnsureCoreApp();
    DataSocket listener;
    DataSocket target;
    Events events;
    events.onAccept = [&](DataSocket& s) { s.Accept(target); };
    events.Attach(listener);
    ASSERT_TRUE(listener.Open(0));
    ASSERT_TRUE(listener.Listen());
    const uint16_t oldPort = listener.LocalPort();
    listener.Close();
    ASSERT_TRUE(listener.Open(0));
    ASSERT_TRUE(listener.Listen());
    const uint16_t newPort = listener.LocalPort();
    ASSERT_NE(newPort, oldPort);

    EXPECT_FALSE(RawPeer::ConnectTo(oldPort).IsOpen());
    RawPeer peer = RawPeer::ConnectTo(newPort);
    ASSERT_TRUE(peer.IsOpen());
    ASSERT_TRUE(ProcessEventsUntil([&] { return target.IsConnected(); }, 5s));
    EXPECT_EQ(events.accepts, 1);
}

// Owners destroy sockets from inside callbacks (a peer removed on a bad message, a pending
// connection dropped when it closes); the socket layer must not touch them afterwards.
TEST(DataSocketLayer, CallbacksMayDestroySocketsIncludingTheirOwn) {
    EnsureCoreApp();
    DataSocket listener;
    std::vector<TrackedPtr<DataSocket>> accepted;
    Events listenerEvents;
    Events events;
    listenerEvents.onAccept = [&](DataSocket& s) {
        // Both accepted sockets share one Events, so `receives` counts reads over both
        // connections.
        accepted.push_back(MakeTracked<DataSocket>("DataSocket"));
        events.Attach(*accepted.back());
        s.Accept(*accepted.back());
    };
    listenerEvents.Attach(listener);
    ASSERT_TRUE(listener.Open(0));
    ASSERT_TRUE(listener.Listen());
    RawPeer first = RawPeer::ConnectTo(listener.LocalPort());
    RawPeer second = RawPeer::ConnectTo(listener.LocalPort());
    ASSERT_TRUE(ProcessEventsUntil([&] { return accepted.size() == 2; }, 5s));

    // Whichever socket reads first destroys both, so the other's event finds nothing.
    events.onReceive = [&](DataSocket&) { accepted.clear(); };
    ASSERT_TRUE(first.Send("one"));
    ASSERT_TRUE(second.Send("two"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return accepted.empty(); }, 5s));
    EXPECT_EQ(events.receives, 1);
    // Destroying the sockets closed their connections, which both raw peers see.
    EXPECT_TRUE(first.WaitClosed());
    EXPECT_TRUE(second.WaitClosed());

    // The same from the close callback, and from the listener's own accept callback.
    RawPeer third = RawPeer::ConnectTo(listener.LocalPort());
    ASSERT_TRUE(ProcessEventsUntil([&] { return accepted.size() == 1; }, 5s));
    // This time the socket is destroyed from inside its own close callback.
    events.onClose = [&](DataSocket&) { accepted.clear(); };
    third.Close();
    ASSERT_TRUE(ProcessEventsUntil([&] { return accepted.empty(); }, 5s));

    listener.Close();
    auto ownedListener = MakeTracked<DataSocket>("DataSocket");
    DataSocket target;
    Events ownerEvents;
    // The listener hands the connection to `target` and then destroys itself inside its own accept
    // callback.
    ownerEvents.onAccept = [&](DataSocket& s) {
        s.Accept(target);
        ownedListener.reset();
    };
    ownerEvents.Attach(*ownedListener);
    ASSERT_TRUE(ownedListener->Open(0));
    ASSERT_TRUE(ownedListener->Listen());
    RawPeer fourth = RawPeer::ConnectTo(ownedListener->LocalPort());
    ASSERT_TRUE(ProcessEventsUntil([&] { return ownedListener == nullptr; }, 5s));
    EXPECT_TRUE(target.IsConnected());
    // Runs the loop a little longer so any event still due for a destroyed socket would surface
    // before the test ends.
    ProcessEventsUntil([] { return false; }, 20ms);
}

}  // namespace
}  // namespace zelvora::test
