#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ClientWireFixture.h"

namespace zelvora::test {
namespace {

constexpr uint32_t kBlock = 16384;
constexpr uint32_t kPieceLength = 2 * kBlock;

enum Who { kA = 0, kB = 1, kC = 2 };

// Three peers that have every piece of twelve two-block pieces and keep us choked, so that
// nothing is asked of them but what a test asks for itself. A is an incoming connection from
// 127.0.0.1; B and C are tracker peers we connected to.
class LyingPeerTest : public ClientWireFixture {
  protected:
    void SetUp() override {
        data_ = MetainfoWriter::PatternData(12 * kPieceLength, 31);
        torrent_ = LoadDownloading(OneFile("l.bin", data_, kPieceLength));
        ASSERT_NE(torrent_, nullptr);
        peers_.push_back(ConnectAccepted(*torrent_, "-AZ2104-aaaaaaaaaaaa"));
        peers_.push_back(ConnectAnother(*torrent_, "-AZ2104-bbbbbbbbbbbb", 1));
        peers_.push_back(ConnectAnother(*torrent_, "-AZ2104-cccccccccccc", 2));
        ASSERT_EQ(torrent_->GetPeers().size(), 3u);
        for (const auto& client : torrent_->GetPeers())
            endpoints_.emplace_back(client->Address(), client->Port());
        for (RawPeer& peer : peers_)
            ASSERT_TRUE(peer.Send(RawPeer::BitfieldMessage(12, true)));
        ASSERT_TRUE(
            ProcessEventsUntil([&] { return torrent_->Pieces().GetAvailability(11) == 3; }, 5s));
    }

    Client* ClientOf(Who who) const {
        for (const auto& client : torrent_->GetPeers()) {
            if (client->Address() == endpoints_[who].first &&
                client->Port() == endpoints_[who].second) {
                return client.get();
            }
        }
        return nullptr;
    }

    // The torrent asks `who` for the block; the request is read off the wire.
    void Ask(Who who, uint32_t piece, uint32_t block) {
        Client* client = ClientOf(who);
        ASSERT_NE(client, nullptr);
        client->Request(piece, block);
        auto request = NextRequest(peers_[who]);
        ASSERT_TRUE(request);
        EXPECT_EQ((*request)[0], piece);
        EXPECT_EQ((*request)[1], block * kBlock);
    }

    std::string BlockData(uint32_t piece, uint32_t block, bool good) const {
        return good ? Slice(data_, kPieceLength, piece, block * kBlock, kBlock)
                    : std::string(kBlock, 'x');
    }

    // `who` sends the block; returns once the torrent has written it or counted it as waste.
    void Deliver(Who who, uint32_t piece, uint32_t block, bool good) {
        const uint64_t before = torrent_->GetDownloaded() + torrent_->GetWasted();
        ASSERT_TRUE(peers_[who].Send(
            RawPeer::PieceMessage(piece, block * kBlock, BlockData(piece, block, good))));
        ASSERT_TRUE(ProcessEventsUntil(
            [&] { return torrent_->GetDownloaded() + torrent_->GetWasted() == before + kBlock; },
            5s));
    }

    std::string DataOnDisk() const { return TempDir::ReadWholeFile(dir_.Join("down/l.bin")); }

    std::string data_;
    Torrent* torrent_ = nullptr;
    std::vector<RawPeer> peers_;
    std::vector<std::pair<std::string, uint16_t>> endpoints_;
};

// --- Blocks nobody asked that peer for -----------------------------------------------------------

enum class Before { Nothing, AskedOfB, AskedThenChokedUs, AskedThenCancelled };

struct UnrequestedCase {
    const char* label;
    Before before;
    bool goodData;  // the block A sends is the right one
};

class UnrequestedBlockTest : public LyingPeerTest,
                             public ::testing::WithParamInterface<UnrequestedCase> {};

// A sends block 0 of piece 0 when it has no request for it: the data is dropped and counted as
// waste, A stays, and B then delivers the block that was asked of it.
TEST_P(UnrequestedBlockTest, IsDroppedAsWasteAndTheBlockStillComesFromThePeerAsked) {
    const UnrequestedCase& c = GetParam();
    if (c.before == Before::AskedOfB)
        Ask(kB, 0, 0);
    if (c.before == Before::AskedThenChokedUs) {
        Ask(kA, 0, 0);
        ASSERT_TRUE(peers_[kA].SendMessage(kWireUnchoke));
        ASSERT_TRUE(NextRequest(peers_[kA]));  // the unchoke brings more requests
        ASSERT_TRUE(peers_[kA].SendMessage(kWireChoke));
        Client* a = ClientOf(kA);
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(ProcessEventsUntil([a] { return a->PeerChokes(); }, 5s));
    }
    if (c.before == Before::AskedThenCancelled) {
        Ask(kA, 0, 0);
        Client* a = ClientOf(kA);
        ASSERT_NE(a, nullptr);
        a->CancelRequest(0, 0, false);
    }
    const uint8_t stateBefore = torrent_->Pieces().GetBlockState(0, 0);

    Deliver(kA, 0, 0, c.goodData);
    EXPECT_EQ(torrent_->GetWasted(), kBlock);
    EXPECT_EQ(torrent_->GetDownloaded(), 0u);
    EXPECT_EQ(torrent_->Pieces().GetBlockState(0, 0), stateBefore);
    EXPECT_NE(torrent_->Pieces().GetBlockState(0, 0), kBlockReceived);
    const Client* a = ClientOf(kA);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Downloaded(), 0u);
    EXPECT_EQ(DataOnDisk().substr(0, kBlock), std::string(kBlock, '\0'));

    if (c.before != Before::AskedOfB)
        Ask(kB, 0, 0);
    Deliver(kB, 0, 0, true);
    EXPECT_EQ(torrent_->Pieces().GetBlockState(0, 0), kBlockReceived);
    EXPECT_EQ(DataOnDisk().substr(0, kBlock), BlockData(0, 0, true));
    EXPECT_EQ(torrent_->GetPeers().size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnrequestedBlockTest,
    ::testing::Values(UnrequestedCase{"NeverAsked", Before::Nothing, true},
                      UnrequestedCase{"AskedOfAnotherPeer", Before::AskedOfB, false},
                      UnrequestedCase{"AfterThePeerChokedUs", Before::AskedThenChokedUs, true},
                      UnrequestedCase{"AfterWeCancelled", Before::AskedThenCancelled, true}),
    [](const ::testing::TestParamInfo<UnrequestedCase>& test) { return test.param.label; });

// --- Pieces that fail their check --------------------------------------------------------------

struct Delivery {
    Who who;
    uint32_t piece;
    uint32_t block;
    bool good;
};

struct BlameCase {
    const char* label;
    std::vector<Delivery> deliveries;
    std::vector<bool> dropped;  // for A, B, C
};

class FailedPieceBlameTest : public LyingPeerTest,
                             public ::testing::WithParamInterface<BlameCase> {};

// Every block is asked of the peer that delivers it. Peers found guilty are dropped, their
// address and port are never called again, and a connection from a dropped incoming peer's
// address is refused; the others stay.
TEST_P(FailedPieceBlameTest, GuiltyPeersAreDroppedAndNotTakenBack) {
    const BlameCase& c = GetParam();
    for (const Delivery& d : c.deliveries) {
        Ask(d.who, d.piece, d.block);
        Deliver(d.who, d.piece, d.block, d.good);
    }
    for (Who who : {kA, kB, kC}) {
        SCOPED_TRACE(who);
        if (c.dropped[who]) {
            EXPECT_TRUE(peers_[who].WaitClosed());
            EXPECT_TRUE(ProcessEventsUntil([&] { return ClientOf(who) == nullptr; }, 5s));
        } else {
            EXPECT_NE(ClientOf(who), nullptr);
        }
        EXPECT_EQ(torrent_->IsBanned(endpoints_[who].first, endpoints_[who].second),
                  c.dropped[who]);
    }
    for (const Delivery& d : c.deliveries)
        EXPECT_NE(torrent_->Pieces().GetPieceState(d.piece), kPieceComplete);

    // The tracker names every peer again.
    const std::size_t before = torrent_->GetPeers().size();
    for (const auto& [address, port] : endpoints_)
        torrent_->AddTrackerPeer(address, port, nullptr);
    EXPECT_EQ(torrent_->GetPeers().size(), before);

    // While A is connected a second connection from its address is refused anyway.
    if (c.dropped[kA]) {
        RawPeer again =
            ConnectIncoming(RawPeer::Handshake(HashOf(*torrent_), "-AZ2104-dddddddddddd"));
        EXPECT_TRUE(again.WaitClosed());
        EXPECT_EQ(again.Pending(), "");
        EXPECT_EQ(torrent_->GetPeers().size(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedPieceBlameTest,
                         ::testing::Values(BlameCase{"OnePeerSentAllOfIt",
                                                     {{kA, 0, 0, true}, {kA, 0, 1, false}},
                                                     {true, false, false}},
                                           BlameCase{"OutgoingPeerSentAllOfIt",
                                                     {{kB, 3, 0, false}, {kB, 3, 1, false}},
                                                     {false, true, false}},
                                           BlameCase{"TwoPeersShareOneBadPiece",
                                                     {{kA, 0, 0, true}, {kB, 0, 1, false}},
                                                     {false, false, false}},
                                           BlameCase{"ThirdBadPieceOfOnePeer",
                                                     {{kA, 0, 0, true},
                                                      {kB, 0, 1, false},
                                                      {kA, 1, 0, true},
                                                      {kB, 1, 1, false},
                                                      {kC, 2, 0, true},
                                                      {kB, 2, 1, false}},
                                                     {false, true, false}}),
                         [](const ::testing::TestParamInfo<BlameCase>& test) {
                             return test.param.label;
                         });

}  // namespace
}  // namespace zelvora::test
