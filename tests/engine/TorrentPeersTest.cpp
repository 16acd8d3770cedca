/*
 * Exercises a torrent's peer set over real sockets: raw peers play the remote side of the wire
 * protocol, while the test drives the torrent by direct calls and by pumping the event loop.
 * PeerSetTest loads a downloading four-piece torrent and opens outgoing connections whose
 * handshake is answered and whose first reply must be a bitfield. It also reads choke traffic from
 * the raw side. The cases cover duplicate tracker entries, IPv6 addresses, incoming connections
 * from known addresses, removal and freeing of peers, upload-slot rotation with pause, and how an
 * upload rate is split down to each peer. Closes are seen and objects freed only while events are
 * processed, so checks follow a pass of the loop.
 */
#include <gtest/gtest.h>

#include "core/AllocationRegistry.h"
#include "engine/ClientWireFixture.h"
#include "engine/DataSocket.h"
#include "engine/TrackerReply.h"
#include "support/MiniHttpServer.h"

namespace zelvora::test {
namespace {

// Colour of a grid cell for a missing piece that nobody offers; the closing-peer test expects
// every cell to return to it.
constexpr Rgb kRed{255, 128, 128};

// Counts registry records whose type name matches, to show whether objects of that type are still
// alive; two live Clients would give 2.
std::size_t LiveRecords(const char* typeName) {
    std::size_t count = 0;
    for (const AllocationRecord& record : AllocationRegistry::Instance().Snapshot()) {
        count += record.typeName == typeName ? 1 : 0;
    }
    return count;
}

class PeerSetTest : public ClientWireFixture {
  protected:
    // Loads a downloading torrent of one 65536-byte file in four 16384-byte pieces, so piece
    // indexes 0 to 3 exist in every test that uses it.
    Torrent& Downloading() {
        Torrent* torrent = LoadDownloading(OneFile("d.bin", std::string(4 * 16384, 'd'), 16384));
        EXPECT_NE(torrent, nullptr);
        return *torrent;
    }
    // An outgoing connection to a raw listener whose handshake the torrent accepted.
    RawPeer Connected(Torrent& torrent, RawPeer& listener, const std::string& peerId,
                      const std::string& address = "127.0.0.1") {
        // ConnectOutgoing makes the torrent dial the listener; on failure an empty RawPeer is
        // returned, so the caller's IsOpen check fails instead of the test crashing.
        std::optional<RawPeer> peer = ConnectOutgoing(torrent, listener, nullptr, address);
        EXPECT_TRUE(peer);
        if (!peer)
            return RawPeer();
        // The raw side answers with a handshake for this torrent's hash. The torrent's first
        // message must be its bitfield, which shows the handshake was accepted and leaves later
        // reads at choke or data traffic.
        EXPECT_TRUE(peer->Send(RawPeer::Handshake(HashOf(torrent), peerId)));
        std::optional<RawPeer::Message> first = peer->ReadMessage();
        EXPECT_TRUE(first && first->id == kWireBitfield);
        return std::move(*peer);
    }
    static Client* Find(Torrent& torrent, const std::string& address) {
        for (const auto& peer : torrent.GetPeers()) {
            if (peer->Address() == address)
                return peer.get();
        }
        return nullptr;
    }
    // The next choke or unchoke the peer receives (other messages are skipped).
    static std::optional<uint8_t> NextChoke(RawPeer& peer, std::chrono::milliseconds timeout = 5s) {
        // Interest, have and bitfield messages are read past, so the result is a choke or unchoke
        // id, or nullopt if nothing else arrives before the timeout.
        std::optional<RawPeer::Message> message = peer.ReadMessageExcept(
            {kWireInterested, kWireNotInterested, kWireHave, kWireBitfield}, timeout);
        if (!message)
            return std::nullopt;
        return message->id;
    }
};

// A peer a tracker names by IPv6 address is connected to over IPv6 and shown as [addr]:port;
// the same address in another spelling is the same peer.
TEST_F(PeerSetTest, Ipv6TrackerPeerIsConnectedAndShownInBrackets) {
    if (!RawPeer::HasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
    Torrent& torrent = Downloading();
    RawPeer listener = RawPeer::ListenOnIpv6Loopback();
    ASSERT_TRUE(listener.IsOpen());
    RawPeer peer = Connected(torrent, listener, kPeerId, "::1");
    ASSERT_TRUE(peer.IsOpen());
    // The handshake is seen as done only after the event loop processes the reply, so events are
    // pumped until it is.
    ASSERT_TRUE(ProcessEventsUntil([&] { return HandshakeDone(torrent); }));
    const Client& client = PeerOf(torrent);
    EXPECT_EQ(client.Address(), "::1");
    EXPECT_FALSE(client.IsIncoming());

    // A bencoded tracker reply naming 0:0:0:0:0:0:0:1, the fully written form of ::1, at the
    // listener's port; adding it must not create a second peer.
    const std::string sameAgain = "d8:intervali60e5:peersld2:ip15:0:0:0:0:0:0:0:14:porti" +
                                  std::to_string(listener.LocalPort()) + "eee";
    const TrackerReply reply = TrackerReply::Parse(sameAgain);
    ASSERT_EQ(reply.Peers().size(), 1u);
    torrent.AddTrackerPeer(reply.Peers()[0].address, reply.Peers()[0].port, nullptr);
    EXPECT_EQ(torrent.GetPeerCount(), 1u);

    // RefreshStatistics redraws the peer rows; the first column shows the IPv6 address in brackets
    // so its colons stay apart from the port.
    torrent.RefreshStatistics();
    EXPECT_EQ(View().peerRows.at(&client).texts[0],
              "[::1]:" + std::to_string(listener.LocalPort()));
}

TEST_F(PeerSetTest, TrackerPeersAreKeptOncePerAddressAcrossAnnounces) {
    RawPeer listener = RawPeer::ListenOnAnyPort();
    // One bencoded peer entry for the listener; the tracker lists it twice in every reply, so
    // duplicates within a single reply are covered too.
    const std::string entry =
        "d2:ip9:127.0.0.14:porti" + std::to_string(listener.LocalPort()) + "ee";
    MiniHttpServer tracker([&entry](const MiniHttpServer::Request&) {
        return MiniHttpServer::Bencoded("d8:intervali1800e5:peersl" + entry + entry + "ee");
    });
    Metainfo metainfo = OneFile("t.bin", std::string(3 * 16384, 't'), 16384);
    metainfo.announce = tracker.Url();
    Torrent* torrent = Open(WriteTorrent(metainfo));
    ASSERT_NE(torrent, nullptr);
    // Once running, the first announce has been answered: its two identical entries gave one peer,
    // and the torrent dialled it once.
    WaitForMode(*torrent, TorrentMode::Running);
    ASSERT_EQ(torrent->GetPeerCount(), 1u);
    std::optional<RawPeer> connection = listener.Accept();
    ASSERT_TRUE(connection);

    // Two announces at once, both naming the connected address again.
    torrent->FindMorePeers();
    torrent->FindMorePeers();
    ASSERT_TRUE(WaitForWorkers(*torrent));
    // One announce at start plus the two just made gives three.
    EXPECT_EQ(tracker.Announces().size(), 3u);
    EXPECT_EQ(torrent->GetPeerCount(), 1u);
    // No second connection reaches the listener within 300 ms, so the repeated entries were not
    // dialled again.
    EXPECT_FALSE(listener.Accept(300ms));
    EXPECT_EQ(View().peerRowOrder.size(), 1u);

    // Peers are told apart by address and port: several may share one address (a NAT, or
    // every local peer of a test).
    torrent->AddTrackerPeer("127.0.0.1", listener.LocalPort(), nullptr);
    EXPECT_EQ(torrent->GetPeerCount(), 1u);
    // Same address on another port counts as a new peer.
    torrent->AddTrackerPeer("127.0.0.1", 9, nullptr);
    EXPECT_EQ(torrent->GetPeerCount(), 2u);
}

TEST_F(PeerSetTest, IncomingFromAKnownAddressIsClosedUnlessStillConnecting) {
    Torrent& torrent = Downloading();

    // Known but not started: the incoming connection is closed at once.
    torrent.AddTrackerPeer("127.0.0.1", 9, nullptr);
    RawPeer refused = ConnectIncoming(RawPeer::Handshake(HashOf(torrent), kPeerId));
    EXPECT_TRUE(refused.WaitClosed());
    EXPECT_EQ(torrent.GetPeerCount(), 1u);
    // The known peer is removed and events are pumped once, so the next part starts from an empty
    // set.
    torrent.RemovePeer(Find(torrent, "127.0.0.1"));
    ProcessEventsFor(0ms);

    // Still connecting: both connections are kept.
    RawPeer listener = RawPeer::ListenOnAnyPort();
    torrent.AddTrackerPeer("127.0.0.1", listener.LocalPort(), nullptr);
    // StartNewPeers dials the listener; the peer stays Connecting because the listener has not
    // accepted yet.
    torrent.StartNewPeers();
    ASSERT_EQ(PeerOf(torrent).GetState(), Client::Connecting);
    // A separate listening socket on a free port yields an accepted, connected socket that is
    // passed to AddIncomingPeer by hand.
    DataSocket listening;
    ASSERT_TRUE(listening.Open(0));
    ASSERT_TRUE(listening.Listen());
    RawPeer incoming = RawPeer::ConnectTo(listening.LocalPort());
    ASSERT_TRUE(incoming.Send(RawPeer::Handshake(HashOf(torrent), kPeerId)));
    // MakeTracked registers the socket in the allocation registry under this name; ownership then
    // moves to the torrent.
    TrackedPtr<DataSocket> accepted = MakeTracked<DataSocket>("DataSocket");
    listening.Accept(*accepted);
    ASSERT_TRUE(accepted->IsConnected());
    torrent.AddIncomingPeer(std::move(accepted));
    EXPECT_EQ(torrent.GetPeerCount(), 2u);
    EXPECT_TRUE(torrent.GetPeers()[1]->IsIncoming());
    std::optional<RawPeer> outgoing = listener.Accept();
    ASSERT_TRUE(outgoing);
    // The outgoing connection then completes its handshake with a different peer id.
    ASSERT_TRUE(outgoing->Send(RawPeer::Handshake(HashOf(torrent), "-XX0001-outgoingpeer")));
    ASSERT_TRUE(ProcessEventsUntil([&] { return HandshakeDone(torrent); }));

    // Connected: a third connection from the address is closed at once.
    RawPeer third = ConnectIncoming(RawPeer::Handshake(HashOf(torrent), "-XX0002-thirdpeer123"));
    EXPECT_TRUE(third.WaitClosed());
    EXPECT_EQ(torrent.GetPeerCount(), 2u);
}

TEST_F(PeerSetTest, APeerThatClosesIsRemovedFromItsOwnCallbackAndFreedLater) {
    Torrent& torrent = Downloading();
    RawPeer listener = RawPeer::ListenOnAnyPort();
    RawPeer peer = Connected(torrent, listener, kPeerId);
    // A bitfield claiming all four pieces raises each piece's availability to 1, which is also the
    // peak.
    ASSERT_TRUE(peer.Send(RawPeer::BitfieldMessage(4, true)));
    ASSERT_TRUE(ProcessEventsUntil([&] { return torrent.Pieces().GetAvailability(3) == 1; }));
    EXPECT_EQ(torrent.Pieces().GetPeakAvailability(), 1u);
    EXPECT_EQ(View().peerRowOrder.size(), 1u);
    // placeCount is saved to show that removing a connected peer redraws its row.
    const int placed = View().placeCount;

    peer.Close();  // the client removes itself while handling the close
    // The close is seen while events are processed, and the peer takes its availability with it:
    // every cell drops back to solid red and the peak to 0.
    ASSERT_TRUE(ProcessEventsUntil([&] { return NoPeers(torrent); }));
    EXPECT_TRUE(View().peerRowOrder.empty());
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(torrent.Pieces().GetAvailability(i), 0u);
        EXPECT_EQ(View().cells[i].color0, kRed);
        EXPECT_EQ(View().cells[i].mode, BlockMode::Solid);
    }
    EXPECT_EQ(torrent.Pieces().GetPeakAvailability(), 0u);
    EXPECT_GT(View().placeCount, placed);  // a connected peer's removal refreshes the row
    // The Client object is freed after its own callback returns, so one more pass of the loop is
    // needed before no Client record is alive.
    ProcessEventsFor(0ms);
    EXPECT_EQ(LiveRecords("Client"), 0u);

    // A peer that never connected goes without refreshing anything.
    torrent.AddTrackerPeer("127.0.0.1", 9, nullptr);
    const int before = View().placeCount;
    // DisconnectPeers on a peer that never connected removes it without placing any row.
    torrent.DisconnectPeers({&PeerOf(torrent)});
    EXPECT_EQ(torrent.GetPeerCount(), 0u);
    EXPECT_EQ(View().placeCount, before);
    ProcessEventsFor(0ms);
    EXPECT_EQ(LiveRecords("Client"), 0u);
}

TEST_F(PeerSetTest, OneUploadSlotRotatesBetweenInterestedPeersAndPauseStopsIt) {
    // One upload slot makes the rotation visible: after each Rechoke exactly one of the two peers
    // is unchoked.
    OverrideSettingForRun("MaxUploads", 1);
    Torrent& torrent = Downloading();
    RawPeer listenerA = RawPeer::ListenOnAnyPort();
    RawPeer listenerB = RawPeer::ListenOnAnyPort();
    RawPeer a = Connected(torrent, listenerA, "-XX0001-aaaaaaaaaaaa", "127.0.0.1");
    RawPeer b = Connected(torrent, listenerB, "-XX0002-bbbbbbbbbbbb", "127.0.0.01");
    ASSERT_TRUE(a.SendMessage(kWireInterested));
    // Each interested message puts its peer in the upload queue. Waiting for size 1 before b sends
    // makes a the peer that waited longest.
    ASSERT_TRUE(ProcessEventsUntil([&] { return torrent.GetUploadQueue().size() == 1; }));
    ASSERT_TRUE(b.SendMessage(kWireInterested));
    ASSERT_TRUE(ProcessEventsUntil([&] { return torrent.GetUploadQueue().size() == 2; }));

    torrent.Rechoke();  // a free slot: the peer that waited longest
    EXPECT_EQ(NextChoke(a), kWireUnchoke);
    EXPECT_EQ(torrent.GetUnchokedCount(), 1);
    torrent.Rechoke();  // all slots in use: the rotating slot moves on
    EXPECT_EQ(NextChoke(a), kWireChoke);
    EXPECT_EQ(NextChoke(b), kWireUnchoke);
    torrent.Rechoke();
    EXPECT_EQ(NextChoke(b), kWireChoke);
    EXPECT_EQ(NextChoke(a), kWireUnchoke);
    EXPECT_EQ(torrent.GetUnchokedCount(), 1);

    // Pause chokes the unchoked peer. A later Rechoke leaves the queue and the unchoked count
    // alone and sends nothing within 200 ms.
    torrent.Pause();
    EXPECT_EQ(NextChoke(a), kWireChoke);
    EXPECT_EQ(torrent.GetUnchokedCount(), 0);
    const std::vector<Client*> queue = torrent.GetUploadQueue();
    torrent.Rechoke();
    EXPECT_EQ(torrent.GetUnchokedCount(), 0);
    EXPECT_EQ(torrent.GetUploadQueue(), queue);
    EXPECT_FALSE(NextChoke(a, 200ms));
    EXPECT_FALSE(NextChoke(b, 200ms));
    torrent.Resume();
    EXPECT_FALSE(torrent.IsPaused());

    // Each peer must see a keep-alive; other messages are read past until one arrives or a
    // 2-second read times out.
    torrent.SendKeepAlives();
    for (RawPeer* peer : {&a, &b}) {
        bool keepAlive = false;
        while (std::optional<RawPeer::Message> message = peer->ReadMessage(2s)) {
            if (message->keepAlive) {
                keepAlive = true;
                break;
            }
        }
        EXPECT_TRUE(keepAlive);
    }
}

TEST_F(PeerSetTest, UploadLimitIsSharedFromSessionToTorrentToPeers) {
    // Four slots, so both interested peers are unchoked and share the rate.
    OverrideSettingForRun("MaxUploads", 4);
    Torrent& torrent = Downloading();
    RawPeer listenerA = RawPeer::ListenOnAnyPort();
    RawPeer listenerB = RawPeer::ListenOnAnyPort();
    RawPeer a = Connected(torrent, listenerA, "-XX0001-aaaaaaaaaaaa", "127.0.0.1");
    RawPeer b = Connected(torrent, listenerB, "-XX0002-bbbbbbbbbbbb", "127.0.0.01");
    ASSERT_TRUE(a.SendMessage(kWireInterested));
    ASSERT_TRUE(b.SendMessage(kWireInterested));
    ASSERT_TRUE(ProcessEventsUntil([&] { return torrent.GetUploadQueue().size() == 2; }));
    torrent.Rechoke();
    ASSERT_EQ(torrent.GetUnchokedCount(), 2);

    // The session's tick runs while events are processed; from here on nothing is processed.
    torrent.ShareUploadRate(30000);
    Client* peerA = Find(torrent, "127.0.0.1");
    Client* peerB = Find(torrent, "127.0.0.01");
    ASSERT_NE(peerA, nullptr);
    ASSERT_NE(peerB, nullptr);
    EXPECT_EQ(peerA->GetUploadLimit(), 15000u);
    EXPECT_EQ(peerB->GetUploadLimit(), 15000u);
    EXPECT_EQ(torrent.GetUploadAllowance(), 30000);

    // A limit of 10 becomes an allowance of 10240 (10 × 1024), split into 5120 per peer.
    SetBool("UnlimitedUploadRate", false);
    SetInt("MaxUploadRate", 10);
    session_->DistributeUploadLimit();
    EXPECT_EQ(torrent.GetUploadAllowance(), 10240);
    EXPECT_EQ(peerA->GetUploadLimit(), 5120u);
    EXPECT_EQ(peerB->GetUploadLimit(), 5120u);

    // With the rate unlimited again, each peer's limit drops to 0.
    SetBool("UnlimitedUploadRate", true);
    session_->DistributeUploadLimit();
    EXPECT_EQ(peerA->GetUploadLimit(), 0u);
    EXPECT_EQ(peerB->GetUploadLimit(), 0u);
}

}  // namespace
}  // namespace zelvora::test
