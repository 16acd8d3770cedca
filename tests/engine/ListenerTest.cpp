/*
 * Checks the Listener: it holds accepted connections as pending until a full 68-byte handshake
 * arrives, then passes each to the torrent named by its info hash. It closes connections without
 * reply on a bad handshake, an unknown hash, or a torrent not yet accepting peers. When over
 * kMaxPending it drops the oldest pending connection. One port serves IPv4 and IPv6, and
 * restarting moves it to a new port. Each test starts a second listener on a system-chosen port
 * beside the session's, drives it with raw sockets, and pumps events until the expected state or a
 * 5-second limit.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ClientWireFixture.h"
#include "engine/Listener.h"
#include "support/MiniHttpServer.h"

namespace zelvora::test {
namespace {

// A listener of our own beside the session's, so that its pending connections can be counted.
class ListenerTest : public ClientWireFixture {
  protected:
    void SetUp() override {
        listener_ = std::make_unique<Listener>(*session_);
        // Port 0 lets the system pick a free port, read back with Port().
        ASSERT_TRUE(listener_->Start(0));
    }
    void TearDown() override {
        // The listener was built on *session_, so it is destroyed before the fixture's own
        // tear-down.
        listener_.reset();
        ClientWireFixture::TearDown();
    }

    Torrent* LoadNamed(const std::string& name, const std::string& folder) {
        return LoadDownloading(OneFile(name, MetainfoWriter::PatternData(50000, 13), 16384),
                               folder);
    }

    RawPeer Connect() {
        RawPeer peer = RawPeer::ConnectTo(listener_->Port());
        EXPECT_TRUE(peer.IsOpen());
        return peer;
    }

    bool WaitPending(std::size_t count) {
        // Waits for an exact count, so it also serves to wait for the pending set to empty.
        return ProcessEventsUntil([&] { return listener_->PendingCount() == count; }, 5s);
    }

    std::unique_ptr<Listener> listener_;
};

TEST_F(ListenerTest, HandshakeInTwoPartsIsRoutedAfterTheSecond) {
    Torrent* torrent = LoadNamed("a.bin", "a");
    ASSERT_NE(torrent, nullptr);
    RawPeer peer = Connect();
    const std::string handshake = RawPeer::Handshake(HashOf(*torrent), kPeerId);
    // 40 of the 68 handshake bytes: too few to pick a torrent, so the connection stays pending.
    ASSERT_TRUE(peer.Send(handshake.substr(0, 40)));
    ASSERT_TRUE(WaitPending(1));
    peer.Idle(50ms);
    EXPECT_TRUE(NoPeers(*torrent));
    EXPECT_EQ(listener_->PendingCount(), 1u);
    ASSERT_TRUE(peer.Send(handshake.substr(40)));
    std::optional<std::string> reply = peer.Read(68);
    ASSERT_TRUE(reply);
    // In the standard handshake, bytes 28 to 47 (after the length byte, 19-byte name and 8
    // reserved bytes) are the info hash, so this reply is for the torrent asked for.
    EXPECT_EQ(reply->substr(28, 20), HashOf(*torrent));
    EXPECT_EQ(listener_->PendingCount(), 0u);
    ASSERT_EQ(torrent->GetPeers().size(), 1u);
    EXPECT_TRUE(PeerOf(*torrent).IsIncoming());
    // The buffered handshake is read by the new connection without waiting for more bytes.
    EXPECT_TRUE(ProcessEventsUntil([&] { return PeerOf(*torrent).IsHandshakeDone(); }, 5s));
}

TEST_F(ListenerTest, HandshakeGoesToTheTorrentItNames) {
    Torrent* first = LoadNamed("a.bin", "a");
    Torrent* second =
        LoadDownloading(OneFile("b.bin", MetainfoWriter::PatternData(70000, 14), 16384), "b");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    RawPeer peer = Connect();
    ASSERT_TRUE(peer.Send(RawPeer::Handshake(HashOf(*second), kPeerId)));
    ASSERT_TRUE(peer.Read(68));
    EXPECT_TRUE(NoPeers(*first));
    EXPECT_EQ(second->GetPeers().size(), 1u);
}

struct RefusedCase {
    const char* label;
    int byteToChange;  // -1: an unknown info hash
};

class RefusedHandshakeTest : public ListenerTest,
                             public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedHandshakeTest, ConnectionIsClosedWithoutReply) {
    Torrent* torrent = LoadNamed("a.bin", "a");
    ASSERT_NE(torrent, nullptr);
    std::string handshake = RawPeer::Handshake(HashOf(*torrent), kPeerId);
    // Byte 0 is the name length (19, so 18 after the change), byte 19 is the last letter of the
    // protocol name, and byte 30 lies inside the info hash.
    const int at = GetParam().byteToChange;
    if (at < 0) {
        handshake = RawPeer::Handshake(std::string(20, 'h'), kPeerId);
    } else {
        handshake[static_cast<std::size_t>(at)] = static_cast<char>(handshake[at] - 1);
    }
    RawPeer peer = Connect();
    // The extra bytes show that a refused handshake is not answered even when more data follows
    // it.
    ASSERT_TRUE(peer.Send(handshake + "and more bytes after it"));
    EXPECT_TRUE(peer.WaitClosed());
    // Nothing was sent back before the close.
    EXPECT_EQ(peer.Pending(), "");
    EXPECT_TRUE(WaitPending(0));
    EXPECT_TRUE(NoPeers(*torrent));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedHandshakeTest,
    ::testing::Values(RefusedCase{"LengthByte18", 0}, RefusedCase{"ProtocolName", 19},
                      RefusedCase{"InfoHash", 30}, RefusedCase{"UnknownTorrent", -1}),
    [](const ::testing::TestParamInfo<RefusedCase>& test) { return test.param.label; });

TEST_F(ListenerTest, TorrentBeforeRunningRefusesAndLaterAccepts) {
    auto tracker = std::make_unique<MiniHttpServer>([](const MiniHttpServer::Request&) {
        // The tracker never answers, so the torrent's first announce stays open and it does not
        // yet accept peers.
        MiniHttpServer::Response stalled;
        stalled.stall = true;
        return stalled;
    });
    Metainfo metainfo = OneFile("s.bin", MetainfoWriter::PatternData(40000, 15), 16384);
    metainfo.announce = tracker->Url();
    dir_.MakeFolder("s");
    Torrent* torrent = Open(WriteTorrent(metainfo, "s/t.torrent"));
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(tracker->WaitForRequests(1, 30s));
    ProcessEventsFor(20ms);
    ASSERT_FALSE(torrent->AcceptsPeers());

    RawPeer early = Connect();
    ASSERT_TRUE(early.Send(RawPeer::Handshake(HashOf(*torrent), kPeerId)));
    EXPECT_TRUE(early.WaitClosed());
    EXPECT_TRUE(NoPeers(*torrent));

    // Destroying the tracker makes the announce fail, after which the torrent runs and accepts
    // peers.
    tracker.reset();  // the announce fails, the torrent runs
    WaitForMode(*torrent, TorrentMode::Running);
    RawPeer later = Connect();
    ASSERT_TRUE(later.Send(RawPeer::Handshake(HashOf(*torrent), kPeerId)));
    EXPECT_TRUE(later.Read(68));
    EXPECT_EQ(torrent->GetPeers().size(), 1u);
}

TEST_F(ListenerTest, PeerClosingBeforeItsHandshakeIsDropped) {
    RawPeer peer = Connect();
    // Thirty bytes, short of a handshake, keep the connection pending until the peer closes it.
    ASSERT_TRUE(peer.Send(std::string(30, 'x')));
    ASSERT_TRUE(WaitPending(1));
    peer.Close();
    EXPECT_TRUE(WaitPending(0));
}

TEST_F(ListenerTest, SilentConnectionsWaitButNeverMoreThanTheLimit) {
    Torrent* torrent = LoadNamed("a.bin", "a");
    ASSERT_NE(torrent, nullptr);
    std::vector<RawPeer> silent;
    // Five more connections than the limit, none of which sends anything.
    for (std::size_t i = 0; i < Listener::kMaxPending + 5; ++i)
        silent.push_back(Connect());
    ASSERT_TRUE(WaitPending(Listener::kMaxPending));
    ProcessEventsFor(50ms);
    EXPECT_EQ(listener_->PendingCount(), Listener::kMaxPending);
    // The oldest made room for the newest.
    EXPECT_TRUE(silent.front().WaitClosed());
    silent.back().Idle(20ms);
    // The newest is still open: it was kept while older ones were closed.
    EXPECT_FALSE(silent.back().PeerClosed());
    // The torrent is not disturbed and still takes a real peer.
    RawPeer peer = Connect();
    ASSERT_TRUE(peer.Send(RawPeer::Handshake(HashOf(*torrent), kPeerId)));
    EXPECT_TRUE(peer.Read(68));
}

// One port takes both families: an IPv6 peer is known and shown by its IPv6 address, an IPv4
// peer by its plain IPv4 address (never ::ffff:127.0.0.1), so that a second connection from an
// IPv4 address we already have is still refused while the IPv6 peer is not taken for it.
TEST_F(ListenerTest, Ipv6AndIpv4PeersOnOnePortKeepTheirOwnAddresses) {
    if (!RawPeer::HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
    Torrent* torrent = LoadNamed("a.bin", "a");
    ASSERT_NE(torrent, nullptr);
    RawPeer peer6 = RawPeer::ConnectToIpv6Loopback(listener_->Port());
    ASSERT_TRUE(peer6.IsOpen());
    ASSERT_TRUE(peer6.Send(RawPeer::Handshake(HashOf(*torrent), kPeerId)));
    ASSERT_TRUE(peer6.Read(68));
    ASSERT_EQ(torrent->GetPeers().size(), 1u);
    const Client& incoming6 = PeerOf(*torrent);
    EXPECT_EQ(incoming6.Address(), "::1");
    EXPECT_TRUE(incoming6.IsIncoming());

    RawPeer peer4 = Connect();
    // A different peer id, so the second connection is not refused as a repeat of the first peer.
    ASSERT_TRUE(peer4.Send(RawPeer::Handshake(HashOf(*torrent), "-XX0001-second-peer-")));
    ASSERT_TRUE(peer4.Read(68));
    ASSERT_EQ(torrent->GetPeers().size(), 2u);
    EXPECT_EQ(torrent->GetPeers()[1]->Address(), "127.0.0.1");
    ASSERT_TRUE(ProcessEventsUntil([&] { return HandshakeDone(*torrent); }, 5s));

    RawPeer again4 = Connect();
    // Same IPv4 address as a connected peer, so it is refused even with a new id.
    ASSERT_TRUE(again4.Send(RawPeer::Handshake(HashOf(*torrent), "-XX0002-third-peer--")));
    EXPECT_TRUE(again4.WaitClosed());
    RawPeer again6 = RawPeer::ConnectToIpv6Loopback(listener_->Port());
    // The IPv6 peer is already connected too, so this one is also refused.
    ASSERT_TRUE(again6.Send(RawPeer::Handshake(HashOf(*torrent), "-XX0003-fourth-peer-")));
    EXPECT_TRUE(again6.WaitClosed());
    EXPECT_EQ(torrent->GetPeers().size(), 2u);

    torrent->RefreshStatistics();
    const PeerRow& row = View().peerRows.at(&incoming6);
    // The IPv6 address is bracketed before its port in the peer row's first text.
    EXPECT_EQ(row.texts[0], "[::1]:" + std::to_string(incoming6.Port()) + "*");
}

TEST_F(ListenerTest, StartAgainMovesToTheNewPort) {
    const uint16_t old = listener_->Port();
    RawPeer blocker = RawPeer::ListenOnAnyPort();
    // Starting on a port already in use fails and leaves the listener with port 0, not on its old
    // port.
    EXPECT_FALSE(listener_->Start(blocker.LocalPort()));  // taken
    EXPECT_EQ(listener_->Port(), 0);
    ASSERT_TRUE(listener_->Start(0));
    EXPECT_NE(listener_->Port(), 0);
    // The old port no longer accepts connections after the move.
    EXPECT_FALSE(RawPeer::ConnectTo(old).IsOpen());
    RawPeer peer = Connect();
    EXPECT_TRUE(WaitPending(1));
}

}  // namespace
}  // namespace zelvora::test
