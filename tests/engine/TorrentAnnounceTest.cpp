// How a torrent keeps announcing, whatever its tracker answers, and what it makes of the
// peers a reply names.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "engine/ClientWireFixture.h"
#include "support/MiniHttpServer.h"

namespace zelvora::test {
namespace {

constexpr int kFiveMinutesMs = 300000;
constexpr int kHalfHourMs = 1800000;
// Time a loaded machine may take between a timer's start and the test's look at it.
constexpr int kSlackMs = 60000;

std::string PeerEntry(const std::string& ip, uint16_t port, const std::string& peerId = {}) {
    std::string entry = "d2:ip" + std::to_string(ip.size()) + ":" + ip;
    if (!peerId.empty())
        entry += "7:peer id" + std::to_string(peerId.size()) + ":" + peerId;
    return entry + "4:porti" + std::to_string(port) + "ee";
}

std::string Reply(const std::string& entries, int interval = 1800) {
    return "d8:intervali" + std::to_string(interval) + "e5:peersl" + entries + "ee";
}

const std::string kRefusal = "d14:failure reason19:torrent desconocidoe";

class AnnounceTest : public ClientWireFixture {
  protected:
    Torrent* OpenWithTracker(const MiniHttpServer& tracker) {
        Metainfo metainfo = OneFile("a.bin", std::string(3 * 16384, 'a'), 16384);
        metainfo.announce = tracker.Url();
        dir_.MakeFolder("down");
        Torrent* torrent = Open(WriteTorrent(metainfo, "down/t.torrent"));
        EXPECT_NE(torrent, nullptr);
        if (torrent != nullptr) {
            EXPECT_TRUE(WaitForWorkers(*torrent));
        }
        return torrent;
    }
};

// A refusal is often temporary: the tracker is asked again after the default interval.
TEST_F(AnnounceTest, RefusalIsAskedAgainAfterFiveMinutes) {
    MiniHttpServer tracker(
        [](const MiniHttpServer::Request&) { return MiniHttpServer::Bencoded(kRefusal); });
    Torrent* torrent = OpenWithTracker(tracker);
    ASSERT_NE(torrent, nullptr);
    EXPECT_EQ(View().Status(), "Fallo Tracker: torrent desconocido");
    EXPECT_GT(torrent->NextAnnounceInMs(), kFiveMinutesMs - kSlackMs);
    EXPECT_LT(torrent->NextAnnounceInMs(), kFiveMinutesMs + kSlackMs);  // a coarse timer
}

// One peer id longer than 20 bytes costs that entry only: the other peers are taken and the
// next announce is scheduled as the reply says.
TEST_F(AnnounceTest, OverlongPeerIdSkipsItsEntryOnly) {
    RawPeer listener = RawPeer::ListenOnAnyPort();
    const std::string body = Reply(PeerEntry("127.0.0.2", 9, std::string(21, 'x')) +
                                   PeerEntry("127.0.0.1", listener.LocalPort()));
    MiniHttpServer tracker(
        [&body](const MiniHttpServer::Request&) { return MiniHttpServer::Bencoded(body); });
    Torrent* torrent = OpenWithTracker(tracker);
    ASSERT_NE(torrent, nullptr);
    EXPECT_EQ(torrent->GetMode(), TorrentMode::Running);
    ASSERT_EQ(torrent->GetPeerCount(), 1u);
    EXPECT_EQ(torrent->GetPeers()[0]->Port(), listener.LocalPort());
    EXPECT_TRUE(listener.Accept());
    EXPECT_GT(torrent->NextAnnounceInMs(), kHalfHourMs - kSlackMs);
}

// "Buscar más usuarios" adds an announce; the periodic one stays due, and a refusal of the
// extra announce does not leave the torrent without any.
TEST_F(AnnounceTest, FindMorePeersKeepsThePeriodicSchedule) {
    std::atomic<bool> refuse{false};
    MiniHttpServer tracker([&refuse](const MiniHttpServer::Request&) {
        return MiniHttpServer::Bencoded(refuse ? kRefusal : Reply(""));
    });
    Torrent* torrent = OpenWithTracker(tracker);
    ASSERT_NE(torrent, nullptr);
    ASSERT_EQ(torrent->GetMode(), TorrentMode::Running);
    ASSERT_GT(torrent->NextAnnounceInMs(), kHalfHourMs - kSlackMs);

    refuse = true;
    torrent->FindMorePeers();
    EXPECT_GT(torrent->NextAnnounceInMs(), kHalfHourMs - kSlackMs);
    ASSERT_TRUE(WaitForWorkers(*torrent));
    EXPECT_EQ(tracker.Announces().size(), 2u);
    EXPECT_EQ(View().Status(), "Fallo Tracker: torrent desconocido");
    EXPECT_GT(torrent->NextAnnounceInMs(), 0);
}

// A host name in a reply is resolved on the announce thread; the connection the window thread
// makes gets an address, so it never waits for a resolver.
TEST_F(AnnounceTest, HostNamesAreResolvedBeforeThePeersAreHandedOver) {
    RawPeer listener = RawPeer::ListenOnAnyPort();
    const std::string body = Reply(PeerEntry("localhost", listener.LocalPort()));
    MiniHttpServer tracker(
        [&body](const MiniHttpServer::Request&) { return MiniHttpServer::Bencoded(body); });
    Torrent* torrent = OpenWithTracker(tracker);
    ASSERT_NE(torrent, nullptr);
    ASSERT_EQ(torrent->GetPeerCount(), 1u);
    EXPECT_EQ(torrent->GetPeers()[0]->Address(), "127.0.0.1");
    EXPECT_TRUE(listener.Accept());
}

// However many addresses the trackers name, only a bounded number wait to be connected.
TEST_F(AnnounceTest, PeersNotYetConnectedAreBounded) {
    MiniHttpServer tracker(
        [](const MiniHttpServer::Request&) { return MiniHttpServer::Bencoded(Reply("")); });
    Torrent* torrent = OpenWithTracker(tracker);
    ASSERT_NE(torrent, nullptr);
    const auto bound = static_cast<uint16_t>(Torrent::kMaxUnconnectedPeers);
    for (uint16_t port = 1; port <= bound + 50; ++port)
        torrent->AddTrackerPeer("127.0.0.1", port, nullptr);
    EXPECT_EQ(torrent->GetPeerCount(), Torrent::kMaxUnconnectedPeers);
}

// A dead tier above the live tracker: both dead trackers are asked, the live one answers, is
// shown as the one in use and is asked first from then on; its scrape fills in the swarm.
TEST_F(AnnounceTest, AnnounceListFallsThroughADeadTierToTheLiveTracker) {
    Metainfo metainfo = OneFile("a.bin", std::string(3 * 16384, 'a'), 16384);
    const Sha1Hash hash = MetainfoWriter::InfoHashOf(metainfo);
    const std::string hashKey(reinterpret_cast<const char*>(hash.data()), hash.size());
    MiniHttpServer tracker([&hashKey](const MiniHttpServer::Request& request) {
        if (request.target.starts_with("/scrape"))
            return MiniHttpServer::Bencoded(
                Bencode(BValue::Dict{{"files", BValue::Dict{{hashKey, BValue::Dict{
                                                                          {"complete", 4},
                                                                          {"incomplete", 9},
                                                                      }}}}}));
        return MiniHttpServer::Bencoded(Reply(""));
    });
    metainfo.announce = kDeadTracker;
    metainfo.extraTop = {
        {"announce-list", BValue::List{BValue::List{kDeadTracker, "udp://127.0.0.1:1"},
                                       BValue::List{tracker.Url()}}}};
    dir_.MakeFolder("down");
    Torrent* torrent = Open(WriteTorrent(metainfo, "down/t.torrent"));
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(WaitForWorkers(*torrent));

    EXPECT_EQ(torrent->GetMode(), TorrentMode::Running);
    EXPECT_GT(torrent->NextAnnounceInMs(), kHalfHourMs - kSlackMs);
    EXPECT_EQ(View().trackersInUse, std::vector<std::string>{tracker.Url()});
    EXPECT_EQ(View().swarmCounts, std::make_pair(4u, 9u));
    std::vector<std::string> listed;
    for (const auto& [label, value] : View().details) {
        if (label.starts_with("Tracker (nivel"))
            listed.push_back(label + " " + value);
    }
    EXPECT_EQ(listed.size(), 3u);
    EXPECT_NE(std::find(listed.begin(), listed.end(), "Tracker (nivel 2) " + tracker.Url()),
              listed.end());

    torrent->FindMorePeers();
    ASSERT_TRUE(WaitForWorkers(*torrent));
    EXPECT_EQ(tracker.Announces().size(), 2u);
    EXPECT_EQ(View().trackersInUse.size(), 1u);  // no change to show
}

}  // namespace
}  // namespace zelvora::test
