/*
 * Checks block selection end to end over the wire. A raw peer sends a bitfield and an unchoke, and
 * the test collects the requests the torrent sends until the peer is quiet. Table cases set
 * DownloadAlgorithm before the torrent loads, then edit its piece book (complete pieces, requests
 * from elsewhere, active pieces, extra availability) before the peer connects. The requests are
 * compared with blocks within a piece treated as a set, and none may repeat. Order tests then
 * deliver blocks to provoke one more request and check that changes to the setting, to
 * availability, to a peer's pieces or to a block's state show up in that request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/Settings.h"
#include "engine/ClientWireFixture.h"

namespace zelvora::test {
namespace {

// Every block is this size, so a request's offset divided by it gives the block index.
constexpr uint32_t kBlock = 16384;
using Block = std::pair<uint32_t, uint32_t>;  // piece, block

// Builds the length prefix (one id byte plus the bitfield bytes), the id byte and the bits,
// highest bit first. For example, with 14 pieces the bitfield is 2 bytes and piece 9 sets 0x40 in
// byte 1.
std::string BitfieldOf(uint32_t pieces, const std::vector<uint32_t>& has) {
    std::string bits((pieces + 7) / 8, '\0');
    for (uint32_t piece = 0; piece < pieces; ++piece) {
        // An empty list sets every piece, matching peerHas's "empty: every piece".
        if (has.empty() || std::find(has.begin(), has.end(), piece) != has.end()) {
            bits[piece / 8] = static_cast<char>(bits[piece / 8] | (0x80 >> (piece % 8)));
        }
    }
    return RawPeer::Uint32(static_cast<uint32_t>(1 + bits.size())) + "\x05" + bits;
}

// Requests that arrive until the peer has been quiet for a moment.
std::vector<Block> CollectRequests(RawPeer& peer) {
    std::vector<Block> requests;
    // Field 0 is the piece and field 1 the byte offset; the loop ends at the first 150 ms with no
    // request.
    while (auto request = NextRequest(peer, 150ms)) {
        requests.emplace_back((*request)[0], (*request)[1] / kBlock);
    }
    return requests;
}

// In the endgame the first block tried within a piece is random: compare runs of the same
// piece as sets.
std::vector<Block> SortWithinPieces(std::vector<Block> blocks) {
    auto run = blocks.begin();
    while (run != blocks.end()) {
        auto end =
            std::find_if(run, blocks.end(), [&](const Block& b) { return b.first != run->first; });
        std::sort(run, end);
        run = end;
    }
    return blocks;
}

struct SelectionCase {
    const char* label;
    uint32_t pieces;
    uint32_t blocksPerPiece;
    int32_t algorithm;
    std::vector<uint32_t> peerHas;  // empty: every piece
    std::vector<uint32_t> complete;
    std::vector<Block> requestedElsewhere;
    std::vector<uint32_t> active;
    std::vector<std::pair<uint32_t, uint32_t>> extraAvailability;
    // The requests of one unchoke, in order; blocks within one piece are compared as sets.
    std::vector<Block> expected;  // the requests of one unchoke, in order
};

class SelectionTest : public ClientWireFixture,
                      public ::testing::WithParamInterface<SelectionCase> {
  protected:
    // The algorithm is set before loading. The file is filled with 'p' and each piece holds
    // blocksPerPiece blocks. The book is edited before any peer connects, so the first request
    // already sees the edits.
    Torrent* Prepare(const SelectionCase& c) {
        SetInt("DownloadAlgorithm", c.algorithm);
        const uint32_t pieceLength = c.blocksPerPiece * kBlock;
        Torrent* torrent = LoadDownloading(
            OneFile("p.bin", std::string(c.pieces * pieceLength, 'p'), pieceLength));
        // A failed load returns null here, and the test's ASSERT_NE reports it.
        if (torrent == nullptr)
            return nullptr;
        for (uint32_t piece : c.complete) {
            for (uint32_t block = 0; block < c.blocksPerPiece; ++block) {
                torrent->Pieces().SetBlockState(piece, block, kBlockReceived);
            }
            torrent->Pieces().SetPieceState(piece, kPieceComplete);
        }
        for (const auto& [piece, block] : c.requestedElsewhere) {
            torrent->Pieces().SetBlockState(piece, block, kBlockRequested);
            torrent->Pieces().SetPieceState(piece, kPiecePartial);
        }
        for (uint32_t piece : c.active)
            torrent->Pieces().AddActivePiece(piece);
        for (const auto& [piece, count] : c.extraAvailability) {
            for (uint32_t i = 0; i < count; ++i)
                torrent->Pieces().AddAvailability(piece);
        }
        return torrent;
    }
};

TEST_P(SelectionTest, OneUnchokeAsksForTheseBlocks) {
    const SelectionCase& c = GetParam();
    Torrent* torrent = Prepare(c);
    ASSERT_NE(torrent, nullptr);
    RawPeer peer = ConnectAccepted(*torrent);
    // The bitfield and the unchoke go out in one send, so the torrent learns the peer's pieces
    // before it may request anything.
    ASSERT_TRUE(peer.Send(BitfieldOf(c.pieces, c.peerHas) + RawPeer::MessageBytes(kWireUnchoke)));
    const std::vector<Block> requests = CollectRequests(peer);
    EXPECT_EQ(SortWithinPieces(requests), SortWithinPieces(c.expected));
    std::vector<Block> distinct = requests;
    std::sort(distinct.begin(), distinct.end());
    // After sorting, std::unique returns end only if no two requests are equal.
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());
}

// The endgame cases use nine missing pieces: 12 pieces with three complete, 11 with two, 10 with
// one. In EndgameIgnoresTheAlgorithm, piece 1 has five extra sources and is still asked first, in
// index order. In EndgameTriesEveryBlockOfAPiece the peer has only pieces 1 and 2, so all four of
// their blocks are asked for and nothing else.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionTest,
    ::testing::Values(
        // An active piece the peer has goes first, whatever the order says; the piece the next
        // call starts is continued by the call after it.
        SelectionCase{"ActivePieceFirst",
                      12,
                      2,
                      2,
                      {},
                      {},
                      {{7, 0}},
                      {7},
                      {},
                      {{7, 1}, {0, 0}, {0, 1}, {1, 0}, {1, 1}}},
        SelectionCase{"SequentialInBlockOrder",
                      14,
                      2,
                      2,
                      {},
                      {},
                      {},
                      {},
                      {},
                      {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}}},
        SelectionCase{"FullyRequestedPieceIsPassed",
                      14,
                      2,
                      2,
                      {},
                      {},
                      {{0, 0}, {0, 1}},
                      {},
                      {},
                      {{1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}}},
        // Availability after the bitfield: 9 and 11 have 1, 5 has 2, 2 has 3.
        SelectionCase{"RarestFirst",
                      14,
                      1,
                      0,
                      {2, 5, 9, 11},
                      {},
                      {},
                      {},
                      {{2, 2}, {5, 1}},
                      {{9, 0}, {11, 0}, {5, 0}, {2, 0}}},
        SelectionCase{
            "RarityTieGoesToTheLowerIndex", 14, 1, 0, {6, 3}, {}, {}, {}, {}, {{3, 0}, {6, 0}}},
        SelectionCase{"PeerWithOnlyPiecesWeHold", 14, 1, 0, {0, 1}, {0, 1}, {}, {}, {}, {}},
        // Nine missing pieces: blocks another peer has outstanding are asked for again, each
        // once, piece by piece from the lowest index.
        SelectionCase{"EndgameTakesOutstandingBlocksToo",
                      12,
                      1,
                      2,
                      {},
                      {0, 1, 2},
                      {{3, 0}},
                      {},
                      {},
                      {{3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}}},
        SelectionCase{"EndgameTriesEveryBlockOfAPiece",
                      11,
                      2,
                      2,
                      {1, 2},
                      {0, 3},
                      {},
                      {},
                      {},
                      {{1, 0}, {1, 1}, {2, 0}, {2, 1}}},
        SelectionCase{"EndgameIgnoresTheAlgorithm",
                      10,
                      1,
                      0,
                      {},
                      {0},
                      {},
                      {},
                      {{1, 5}},
                      {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}}),
    [](const ::testing::TestParamInfo<SelectionCase>& test) { return test.param.label; });

using SelectionChangeTest = ClientWireFixture;

// One-block pieces of patterned data. Deliver answers a request with the piece's true bytes, and
// the single request that follows shows where the search resumed.
class SelectionOrderTest : public ClientWireFixture {
  protected:
    void Load(uint32_t pieces, int32_t algorithm) {
        SetInt("DownloadAlgorithm", algorithm);
        // The data must match the torrent's hashes, so Deliver slices it by piece: piece p is
        // bytes p × 16384 up to (p + 1) × 16384.
        data_ = MetainfoWriter::PatternData(pieces * kBlock, 9);
        pieces_ = pieces;
        torrent_ = LoadDownloading(OneFile("o.bin", data_, kBlock));
        ASSERT_NE(torrent_, nullptr);
    }
    void Deliver(RawPeer& peer, uint32_t piece) {
        ASSERT_TRUE(
            peer.Send(RawPeer::PieceMessage(piece, 0, data_.substr(piece * kBlock, kBlock))));
    }
    std::string data_;
    uint32_t pieces_ = 0;
    Torrent* torrent_ = nullptr;
};

// The first five requests are block 0 of shuffle positions 0 to 4, read from the torrent's own
// picker.
TEST_F(SelectionOrderTest, RandomOrderIsTheTorrentsShuffle) {
    Load(16, 1);
    RawPeer peer = ConnectAccepted(*torrent_);
    ASSERT_TRUE(peer.Send(BitfieldOf(16, {}) + RawPeer::MessageBytes(kWireUnchoke)));
    std::vector<Block> expected;
    for (uint32_t position = 0; position < 5; ++position) {
        expected.emplace_back(torrent_->Picker().GetRandomOrder(position), 0);
    }
    EXPECT_EQ(CollectRequests(peer), expected);
}

// Pieces 5 to 14 gain a source, so piece 15 is counted only by this peer and is the only
// unrequested piece with the lowest count. The first five requests (0 to 4) follow index order.
// After the setting changes, the request that follows the delivery of piece 0 must be piece 15.
TEST_F(SelectionOrderTest, ChangedAlgorithmAppliesFromTheNextRequest) {
    Load(16, 2);
    for (uint32_t piece = 5; piece < 15; ++piece)
        torrent_->Pieces().AddAvailability(piece);
    RawPeer peer = ConnectAccepted(*torrent_);
    ASSERT_TRUE(peer.Send(BitfieldOf(16, {}) + RawPeer::MessageBytes(kWireUnchoke)));
    EXPECT_EQ(CollectRequests(peer), (std::vector<Block>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    SetInt("DownloadAlgorithm", 0);  // piece 15 is now the rarest
    Deliver(peer, 0);
    EXPECT_EQ(CollectRequests(peer), (std::vector<Block>{{15, 0}}));
}

// Each peer remembers where its walk of the order stopped; these events must make it look
// before that point again.
TEST_F(SelectionOrderTest, ResortSendsTheSearchBackToTheStart) {
    // With equal availability the first five requests go by index, 0 to 4.
    Load(20, 0);
    RawPeer a = ConnectAccepted(*torrent_);
    ASSERT_TRUE(a.Send(BitfieldOf(20, {}) + RawPeer::MessageBytes(kWireUnchoke)));
    EXPECT_EQ(CollectRequests(a), (std::vector<Block>{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}));
    // Every piece but 5 gains a second source, so 5 becomes the rarest piece.
    std::vector<uint32_t> allBut5;
    for (uint32_t piece = 0; piece < 20; ++piece) {
        if (piece != 5)
            allBut5.push_back(piece);
    }
    RawPeer b = ConnectAnother(*torrent_, "-LT0D60-second-peer-", 1);
    ASSERT_TRUE(b.Send(BitfieldOf(20, allBut5)));
    // Piece 6 reaching two sources shows that b's bitfield has been processed, so piece 5 is now
    // the only piece with a single source.
    ASSERT_TRUE(ProcessEventsUntil([&] { return torrent_->Pieces().GetAvailability(6) == 2; }, 5s));
    Deliver(a, 0);
    EXPECT_EQ(CollectRequests(a), (std::vector<Block>{{5, 0}}));
}

TEST_F(SelectionOrderTest, HaveForAnEarlierPieceSendsTheSearchBack) {
    Load(20, 2);
    RawPeer peer = ConnectAccepted(*torrent_);
    std::vector<uint32_t> upper;
    for (uint32_t piece = 10; piece < 20; ++piece)
        upper.push_back(piece);
    // The peer has only 10 to 19, so the search passes over 0 to 9 and the first requests are 10
    // to 14.
    ASSERT_TRUE(peer.Send(BitfieldOf(20, upper) + RawPeer::MessageBytes(kWireUnchoke)));
    EXPECT_EQ(CollectRequests(peer),
              (std::vector<Block>{{10, 0}, {11, 0}, {12, 0}, {13, 0}, {14, 0}}));
    // Announces piece 0, which lies behind where the search stopped; the delivery of piece 10 then
    // shows that the search looked there again.
    ASSERT_TRUE(peer.SendMessage(kWireHave, {0}));
    Deliver(peer, 10);
    EXPECT_EQ(CollectRequests(peer), (std::vector<Block>{{0, 0}}));
}

TEST_F(SelectionOrderTest, BlockBackToMissingIsAskedForAgain) {
    Load(20, 2);
    RawPeer a = ConnectAccepted(*torrent_);
    ASSERT_TRUE(a.Send(BitfieldOf(20, {}) + RawPeer::MessageBytes(kWireUnchoke)));
    EXPECT_EQ(CollectRequests(a).size(), 5u);
    RawPeer b = ConnectAnother(*torrent_, "-LT0D60-second-peer-", 1);
    ASSERT_TRUE(b.Send(BitfieldOf(20, {}) + RawPeer::MessageBytes(kWireUnchoke)));
    // b's requests start at 5 because a already holds 0 to 4.
    EXPECT_EQ(CollectRequests(b), (std::vector<Block>{{5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}));
    ASSERT_TRUE(b.SendMessage(kWireChoke));  // 5 to 9 are free again
    // Waits until the choke has set (5,0) back to missing, so the next delivery tests the freed
    // block and not timing.
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return torrent_->Pieces().GetBlockState(5, 0) == kBlockMissing; }, 5s));
    Deliver(a, 0);
    // The freed block 5 comes before everything the search had not reached yet.
    EXPECT_EQ(CollectRequests(a), (std::vector<Block>{{5, 0}}));
}

}  // namespace
}  // namespace zelvora::test
