/*
 * Tests the piece picker against a fake piece book. Each table case marks pieces complete,
 * requested, active, more available or ranked by file, then drains PickNext for one fake peer and
 * compares the picks in order. Swarm builds the book and picker and marks every piece missing, and
 * Ask applies the effects of a request, so each pick changes the state the next pick sees.
 * Separate tests cover the random order, the search going back to the start after changes behind
 * it, and how file ranks are given to pieces. The book's invariant check must report nothing after
 * every table case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/FakePieceHost.h"
#include "engine/PiecePicker.h"

namespace zelvora::test {
namespace {

using Pick = PiecePicker::Pick;

// A peer without a socket: the pieces it has and the blocks it was asked for.
class FakePeer final : public PiecePicker::Peer {
  public:
    // With `all` set, `has` is ignored, so a test that limits the peer's pieces must clear `all`
    // first.
    bool HasPiece(uint32_t piece) const override { return all || has.count(piece) != 0; }
    // A linear search over this peer's requests. This is how the picker can tell that a block is
    // already pending with this peer and not only with someone else.
    bool IsOutstanding(uint32_t piece, uint32_t block) const override {
        return std::find(outstanding.begin(), outstanding.end(), Pick{piece, block}) !=
               outstanding.end();
    }
    // True by default, so a FakePeer that is left untouched has every piece.
    bool all = true;
    std::set<uint32_t> has;
    std::vector<Pick> outstanding;
};

// A torrent of `pieces` pieces of `blocks` blocks, its book and picker, and the effect of
// asking a peer for a block, as a peer connection has it.
struct Swarm {
    // The torrent is pieces × blocks × 16384 bytes and each piece is blocks × 16384; for example,
    // 30 pieces of 2 blocks give 983040 bytes in 32768-byte pieces. The uint64_t operand makes the
    // whole product 64-bit. The picker is reset to the piece count before any piece is marked
    // missing.
    Swarm(uint32_t pieces, uint32_t blocks)
        : fake(uint64_t{pieces} * blocks * 16384, blocks * 16384), picker(fake.book) {
        picker.Reset(pieces);
        for (uint32_t piece = 0; piece < pieces; ++piece)
            fake.book.StorePieceState(piece, kPieceMissing);
    }
    // Applies the three effects of a request: the block becomes requested, the piece becomes
    // partial and the peer records the request. The next PickNext then sees the block as taken, as
    // it would after a real request.
    void Ask(FakePeer& peer, Pick pick) {
        fake.book.SetBlockState(pick.piece, pick.block, kBlockRequested);
        fake.book.SetPieceState(pick.piece, kPiecePartial);
        peer.outstanding.push_back(pick);
    }
    // Uses the book's own block count per piece, so it does not depend on the block count passed
    // to the constructor.
    void Complete(uint32_t piece) {
        for (uint32_t block = 0; block < fake.book.GetBlockCount(piece); ++block)
            fake.book.SetBlockState(piece, block, kBlockReceived);
        fake.book.SetPieceState(piece, kPieceComplete);
    }
    // Picks and asks until the picker has nothing more, at most `limit` times.
    std::vector<Pick> PickAll(FakePeer& peer, PiecePicker::Search& search, int32_t order,
                              std::size_t limit = 64) {
        std::vector<Pick> picks;
        // The limit ends the loop even if the picker never returns empty.
        while (picks.size() < limit) {
            std::optional<Pick> pick = picker.PickNext(peer, search, order);
            if (!pick)
                break;
            picks.push_back(*pick);
            Ask(peer, *pick);
        }
        return picks;
    }
    FakeBook fake;
    PiecePicker picker;
};

// In the endgame the first block tried within a piece is random: compare each piece's run as
// a set.
std::vector<Pick> SortWithinPieces(std::vector<Pick> picks) {
    // The sort by piece is stable and groups the picks by piece in ascending order; each group is
    // then ordered by block. For example, (11,1),(10,0),(11,0),(10,1) becomes
    // (10,0),(10,1),(11,0),(11,1), the order in which the expected lists are written.
    std::stable_sort(picks.begin(), picks.end(),
                     [](const Pick& a, const Pick& b) { return a.piece < b.piece; });
    // `end` is the first pick of a different piece, so each pass sorts one run of equal pieces and
    // moves on to the next run.
    for (auto run = picks.begin(); run != picks.end();) {
        auto end =
            std::find_if(run, picks.end(), [&](const Pick& p) { return p.piece != run->piece; });
        std::sort(run, end, [](const Pick& a, const Pick& b) { return a.block < b.block; });
        run = end;
    }
    return picks;
}

// One table case; fields left empty add nothing to the book.
struct PickCase {
    const char* label = {};
    uint32_t pieces = {};
    uint32_t blocks = {};
    int32_t order = {};
    std::vector<uint32_t> peerHas = {};  // empty: every piece
    std::vector<uint32_t> complete = {};
    // These are asked of a second peer, so the book shows them as requested but the tested peer's
    // own request list does not contain them.
    std::vector<Pick> askedElsewhere = {};
    std::vector<Pick> askedOfThisPeer = {};
    std::vector<uint32_t> active = {};
    // Each pair calls AddAvailability `peers` times for that piece.
    std::vector<std::pair<uint32_t, uint32_t>> availability = {};  // piece, peers
    // Index i gives the rank of piece i; ranks are switched on only when this list is not empty.
    std::vector<uint32_t> fileRanks = {};                          // per piece; empty: no ranks
    std::vector<Pick> expected = {};  // every pick until there is none, pieces in order
    bool endgame = false;             // compare blocks within a piece as sets
};

class PiecePickerTableTest : public ::testing::TestWithParam<PickCase> {};

// The setup order matters: pieces are completed first, then requests are made, then pieces are
// made active and availability is added. Resort runs only after all of this, so the picker sorts
// the final state.
TEST_P(PiecePickerTableTest, PicksTheseBlocksInThisOrder) {
    const PickCase& c = GetParam();
    Swarm swarm(c.pieces, c.blocks);
    PieceBook& book = swarm.fake.book;
    FakePeer peer;
    FakePeer other;
    // An empty peerHas leaves `all` set, so the peer has every piece.
    peer.all = c.peerHas.empty();
    peer.has.insert(c.peerHas.begin(), c.peerHas.end());
    for (uint32_t piece : c.complete)
        swarm.Complete(piece);
    for (const Pick& pick : c.askedElsewhere)
        swarm.Ask(other, pick);
    for (const Pick& pick : c.askedOfThisPeer)
        swarm.Ask(peer, pick);
    for (uint32_t piece : c.active)
        book.AddActivePiece(piece);
    for (const auto& [piece, peers] : c.availability) {
        for (uint32_t i = 0; i < peers; ++i)
            book.AddAvailability(piece);
    }
    // Ranks are stored for the listed pieces only; the rest keep the book's default.
    if (!c.fileRanks.empty()) {
        for (uint32_t piece = 0; piece < c.fileRanks.size(); ++piece)
            book.SetFileRank(piece, c.fileRanks[piece]);
        swarm.picker.UseFileRanks(true);
    }
    swarm.picker.Resort();

    // One fresh search per case, so every case starts from the beginning of the order.
    PiecePicker::Search search;
    std::vector<Pick> picks = swarm.PickAll(peer, search, c.order);
    // Only endgame cases are normalised; in all other cases the exact order of blocks within a
    // piece matters.
    EXPECT_EQ(c.endgame ? SortWithinPieces(picks) : picks, c.expected);
    // An empty string means the book found its states consistent after all the picks.
    EXPECT_EQ(book.CheckInvariants(), "");
}

constexpr int32_t kRarest = PiecePicker::kRarityOrder;
constexpr int32_t kSequential = PiecePicker::kSequentialOrder;

// Block 0 of each piece, in the given order, for cases with one block per piece.
std::vector<Pick> OneBlockEach(std::vector<uint32_t> pieces) {
    std::vector<Pick> picks;
    for (uint32_t piece : pieces)
        picks.push_back({piece, 0});
    return picks;
}

// Worked example for rarest_first_then_by_index: piece 4 gains no extra availability, pieces 1, 3
// and 5 gain one, piece 2 gains two and piece 0 gains three. The result is 4, then 1, 3, 5 in
// index order, then 2 and 0. In file_ranks_go_before_rarity, pieces 2 and 3 (rank 0) come before 0
// and 1 (rank 1). Within rank 0, piece 3 (one peer) comes before piece 2 (five); within rank 1,
// piece 0 (one peer) comes before piece 1 (four).
INSTANTIATE_TEST_SUITE_P(
    Cases, PiecePickerTableTest,
    ::testing::Values(PickCase{.label = "sequential_takes_every_block_of_a_piece_first",
                               .pieces = 30,
                               .blocks = 2,
                               .order = kSequential,
                               .peerHas = {9, 4},
                               .expected = {{4, 0}, {4, 1}, {9, 0}, {9, 1}}},
                      PickCase{.label = "rarest_first_then_by_index",
                               .pieces = 30,
                               .blocks = 1,
                               .order = kRarest,
                               .peerHas = {0, 1, 2, 3, 4, 5},
                               .availability = {{0, 3}, {1, 1}, {2, 2}, {3, 1}, {5, 1}},
                               .expected = OneBlockEach({4, 1, 3, 5, 2, 0})},
                      PickCase{.label = "unknown_algorithm_is_rarest_first",
                               .pieces = 30,
                               .blocks = 1,
                               .order = 7,
                               .peerHas = {5, 6, 7},
                               .availability = {{5, 2}, {6, 1}, {7, 3}},
                               .expected = OneBlockEach({6, 5, 7})},
                      PickCase{.label = "active_pieces_first_and_their_missing_blocks_only",
                               .pieces = 30,
                               .blocks = 3,
                               .order = kSequential,
                               .peerHas = {2, 7},
                               .askedElsewhere = {{7, 0}},
                               .active = {7},
                               .expected = {{7, 1}, {7, 2}, {2, 0}, {2, 1}, {2, 2}}},
                      PickCase{.label = "an_active_piece_the_peer_lacks_is_passed_over",
                               .pieces = 30,
                               .blocks = 2,
                               .order = kSequential,
                               .peerHas = {3},
                               .askedElsewhere = {{7, 0}},
                               .active = {7},
                               .expected = {{3, 0}, {3, 1}}},
                      PickCase{.label = "complete_and_requested_blocks_are_skipped",
                               .pieces = 30,
                               .blocks = 2,
                               .order = kSequential,
                               .peerHas = {0, 1, 2},
                               .complete = {0},
                               .askedElsewhere = {{1, 0}, {1, 1}, {2, 1}},
                               .expected = {{2, 0}}},
                      PickCase{.label = "file_ranks_go_before_index",
                               .pieces = 30,
                               .blocks = 1,
                               .order = kSequential,
                               .peerHas = {0, 1, 2, 3},
                               .fileRanks = {2, 2, 0, 1},
                               .expected = OneBlockEach({2, 3, 0, 1})},
                      PickCase{.label = "file_ranks_go_before_rarity",
                               .pieces = 30,
                               .blocks = 1,
                               .order = kRarest,
                               .peerHas = {0, 1, 2, 3},
                               .availability = {{0, 1}, {1, 4}, {2, 5}, {3, 1}},
                               .fileRanks = {1, 1, 0, 0},
                               .expected = OneBlockEach({3, 2, 0, 1})},
                      PickCase{.label = "ten_missing_is_not_yet_the_endgame",
                               .pieces = 12,
                               .blocks = 1,
                               .order = kSequential,
                               .complete = {0},
                               .askedElsewhere = {{1, 0}},
                               .expected = OneBlockEach({2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
                      PickCase{.label = "nine_missing_is_the_endgame",
                               .pieces = 12,
                               .blocks = 1,
                               .order = kSequential,
                               .complete = {0, 1},
                               .askedElsewhere = {{2, 0}},
                               .expected = OneBlockEach({2, 3, 4, 5, 6, 7, 8, 9, 10, 11})},
                      PickCase{.label = "endgame_asks_again_for_blocks_requested_elsewhere",
                               .pieces = 12,
                               .blocks = 2,
                               .order = kSequential,
                               .complete = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
                               .askedElsewhere = {{10, 0}},
                               .expected = {{10, 0}, {10, 1}, {11, 0}, {11, 1}},
                               .endgame = true},
                      PickCase{.label = "endgame_never_asks_this_peer_twice_or_for_received_blocks",
                               .pieces = 12,
                               .blocks = 2,
                               .order = kSequential,
                               .complete = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10},
                               .askedOfThisPeer = {{9, 1}},
                               .expected = {{9, 0}, {11, 0}, {11, 1}},
                               .endgame = true},
                      PickCase{.label = "endgame_asks_only_for_pieces_the_peer_has",
                               .pieces = 12,
                               .blocks = 2,
                               .order = kSequential,
                               .peerHas = {11},
                               .complete = {0, 1, 2, 3, 4, 5, 6, 7, 8},
                               .expected = {{11, 0}, {11, 1}},
                               .endgame = true},
                      PickCase{.label = "nothing_for_a_peer_with_nothing_we_lack",
                               .pieces = 30,
                               .blocks = 1,
                               .order = kRarest,
                               .peerHas = {0},
                               .complete = {0},
                               .expected = {}}),
    [](const auto& test) { return std::string(test.param.label); });

// Twenty one-block pieces that the peer all has, so without other state the picks should follow
// the picker's own shuffle position by position.
TEST(PiecePickerTest, RandomOrderIsTheTorrentsShuffle) {
    Swarm swarm(20, 1);
    FakePeer peer;
    PiecePicker::Search search;
    std::vector<Pick> expected;
    for (uint32_t position = 0; position < 20; ++position)
        expected.push_back({swarm.picker.GetRandomOrder(position), 0});
    // At most 11 picks, which leaves nine of the twenty pieces unasked, the count at which the
    // endgame cases begin.
    std::vector<Pick> picks = swarm.PickAll(peer, search, PiecePicker::kRandomOrder, 11);
    // Only as many positions as picks were made are compared.
    expected.resize(picks.size());
    EXPECT_EQ(picks, expected);
    std::vector<uint32_t> shuffle;
    for (uint32_t position = 0; position < 20; ++position)
        shuffle.push_back(swarm.picker.GetRandomOrder(position));
    // Sorted, the shuffle must equal 0..19: a permutation with no piece missing or repeated.
    std::sort(shuffle.begin(), shuffle.end());
    for (uint32_t piece = 0; piece < 20; ++piece)
        EXPECT_EQ(shuffle[piece], piece) << "the shuffle holds every piece once";
}

// The search resumes where it stopped; these changes must send it back to the start, or the
// piece they made eligible again would never be asked for.
TEST(PiecePickerTest, ChangesBehindTheSearchSendItBackToTheStart) {
    // A change made after the search has run to its end, and the one pick it must make possible.
    struct Case {
        const char* label;
        void (*change)(Swarm&, FakePeer&, PiecePicker::Search&);
        Pick expected;
    };
    // Piece 3's block was requested in the first pass, so only setting it back to missing makes it
    // eligible again. Piece 1 lies before every piece the peer had, behind the point where the
    // search stopped. In the second case, adding to `has` alone does not move the search back; the
    // explicit RestartOrder does.
    const Case cases[] = {
        {"block back to missing",
         [](Swarm& swarm, FakePeer&, PiecePicker::Search&) {
             swarm.fake.book.SetBlockState(3, 0, kBlockMissing);
         },
         {3, 0}},
        {"peer announces a piece behind the search",
         [](Swarm&, FakePeer& peer, PiecePicker::Search& search) {
             peer.has.insert(1);
             search.RestartOrder();
         },
         {1, 0}},
        {"re-sort",
         [](Swarm& swarm, FakePeer& peer, PiecePicker::Search&) {
             peer.has.insert(1);
             swarm.picker.Resort();
         },
         {1, 0}},
    };
    for (const Case& c : cases) {
        // Forty pieces, the peer has 2 to 21: far from the endgame when all of them are asked.
        Swarm swarm(40, 1);
        FakePeer peer;
        peer.all = false;
        for (uint32_t piece = 2; piece < 22; ++piece)
            peer.has.insert(piece);
        PiecePicker::Search search;
        // Twenty picks, one for each piece from 2 to 21, which leaves the search at the end of the
        // order.
        EXPECT_EQ(swarm.PickAll(peer, search, PiecePicker::kSequentialOrder).size(), 20u)
            << c.label;
        // Pieces in progress are searched first anyway; only the order search is tested here.
        for (uint32_t piece = 2; piece < 22; ++piece)
            swarm.fake.book.RemoveActivePiece(piece);
        // Nothing is left before the change, so any pick that follows can only come from the
        // change.
        ASSERT_FALSE(swarm.picker.PickNext(peer, search, PiecePicker::kSequentialOrder)) << c.label;
        c.change(swarm, peer, search);
        EXPECT_EQ(swarm.picker.PickNext(peer, search, PiecePicker::kSequentialOrder),
                  std::optional<Pick>(c.expected))
            << c.label;
    }
}

// The order lists files by download position: file 1 gets rank 0, file 2 rank 1 and file 0 rank 2.
// Piece 2 lies in file 0 (rank 2) and file 1 (rank 0) and keeps 0, the lower. Pieces 4 and 5 get
// 1, giving 2,2,0,0,1,1.
TEST(PiecePickerTest, FileRanksTakeTheBestFileOfEachPiece) {
    Swarm swarm(6, 1);
    // Three files: pieces 0-2, 2-3 (sharing piece 2), 4-5; downloaded in the order 1, 2, 0.
    const std::vector<PiecePicker::FileSpan> files = {{0, 3}, {2, 2}, {4, 2}};
    const std::vector<uint32_t> order = {1, 2, 0};
    swarm.picker.AssignFileRanks(files, order);
    std::vector<uint32_t> ranks;
    for (uint32_t piece = 0; piece < 6; ++piece)
        ranks.push_back(swarm.fake.book.GetFileRank(piece));
    EXPECT_EQ(ranks, (std::vector<uint32_t>{2, 2, 0, 0, 1, 1}));
}

}  // namespace
}  // namespace zelvora::test
