/*
 * Tests PieceBook, which keeps a state per piece and per block, how many peers hold each piece,
 * and counters derived from both. FakeBook pairs a PieceBook with a fake host that records cell
 * redraws. In the table tests every sequence of mutator calls must leave CheckInvariants empty
 * after each step, and the kept counters must then equal the expected values. Other tests cover
 * out-of-range indices, which redraws a change of peak triggers, when the selection epoch moves,
 * the order of active pieces, and the debug-build check that mutators run on the engine thread.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/FakePieceHost.h"
#include "engine/PieceBook.h"

namespace zelvora::test {
namespace {

// Four pieces of 30, 30, 30 and 10 bytes in blocks of 10: three blocks each, one in the last.
constexpr uint64_t kTotal = 100;
// 100 bytes in 30-byte pieces gives pieces of 30, 30, 30 and 10 bytes.
constexpr uint32_t kPieceLength = 30;
// Blocks of 10 give three blocks in each of the first three pieces and one in the last.
constexpr uint32_t kBlockLength = 10;

// One call to a PieceBook mutator; fields the call does not use stay zero.
struct Op {
    enum Kind { Store, SetPiece, SetBlock, Add, Remove } kind;
    uint32_t piece = 0;
    uint32_t block = 0;
    uint8_t state = 0;
};
Op Store(uint32_t piece, uint8_t state) {
    return {Op::Store, piece, 0, state};
}
Op SetPiece(uint32_t piece, uint8_t state) {
    return {Op::SetPiece, piece, 0, state};
}
Op SetBlock(uint32_t piece, uint32_t block, uint8_t state) {
    return {Op::SetBlock, piece, block, state};
}
Op Add(uint32_t piece) {
    return {Op::Add, piece};
}
Op Remove(uint32_t piece) {
    return {Op::Remove, piece};
}

// Replays an Op on the book, so setups and table rows can be written as lists.
void Apply(PieceBook& book, const Op& op) {
    switch (op.kind) {
        case Op::Store:
            book.StorePieceState(op.piece, op.state);
            break;
        case Op::SetPiece:
            book.SetPieceState(op.piece, op.state);
            break;
        case Op::SetBlock:
            book.SetBlockState(op.piece, op.block, op.state);
            break;
        case Op::Add:
            book.AddAvailability(op.piece);
            break;
        case Op::Remove:
            book.RemoveAvailability(op.piece);
            break;
    }
}

// Expected values after all ops; pieceStates lists the expected state of each piece from piece 0.
struct CountCase {
    const char* label;
    std::vector<Op> ops;
    uint32_t missing;
    uint32_t incomplete;
    uint64_t bytesLeft;
    uint64_t doneBytes;
    uint32_t peak;
    bool someMissingUnavailable;
    std::vector<uint8_t> pieceStates;
};

class PieceBookCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(PieceBookCountTest, KeptCountersMatchARecount) {
    const CountCase& c = GetParam();
    FakeBook fake(kTotal, kPieceLength, kBlockLength);
    PieceBook& book = fake.book;
    for (std::size_t i = 0; i < c.ops.size(); ++i) {
        Apply(book, c.ops[i]);
        // Checking after each step names the first operation that breaks the counters, not just
        // the end state.
        ASSERT_EQ(book.CheckInvariants(), "") << "after operation " << i;
    }
    // Missing counts only pieces in state M, and incomplete counts every piece not in C, unchecked
    // ones included: with nothing stored, missing is 0 and incomplete is 4.
    EXPECT_EQ(book.CountMissingPieces(), c.missing);
    EXPECT_EQ(book.CountIncompletePieces(), c.incomplete);
    // Bytes left cover M and P pieces minus their received blocks, and U pieces add nothing; with
    // piece 0 partial and block 0 received, the left is 30 - 10 = 20.
    EXPECT_EQ(book.GetBytesLeft(), c.bytesLeft);
    // Done bytes are complete pieces plus received blocks of partial pieces: with pieces 0 and 2
    // complete, done is 30 + 30 = 60 and left is 30 + 10 = 40.
    EXPECT_EQ(book.GetDoneBytes(), c.doneBytes);
    EXPECT_EQ(book.GetPeakAvailability(), c.peak);
    // True only when a piece in state M has no holder; a partial piece with no holder does not
    // count, as the case where only piece 0 is partial expects false.
    EXPECT_EQ(book.SomeMissingPieceUnavailable(), c.someMissingUnavailable);
    for (uint32_t piece = 0; piece < c.pieceStates.size(); ++piece)
        EXPECT_EQ(book.GetPieceState(piece), c.pieceStates[piece]) << "piece " << piece;
}

// One-letter names keep the expected state lists in the table short.
constexpr uint8_t U = kPieceUnchecked;
constexpr uint8_t M = kPieceMissing;
constexpr uint8_t P = kPiecePartial;
constexpr uint8_t C = kPieceComplete;

// A failed check, where piece 0 returns to M after all three blocks were received, takes 30 done
// bytes back once the blocks return to missing; Add(7) names a piece that does not exist and must
// change nothing; a piece added twice and removed twice ends at zero holders.
INSTANTIATE_TEST_SUITE_P(
    Transitions, PieceBookCountTest,
    ::testing::Values(CountCase{"unchecked", {}, 0, 4, 0, 0, 0, false, {U, U, U, U}},
                      CountCase{"checked_half_good",
                                {Store(0, C), Store(1, M), Store(2, C), Store(3, M)},
                                2,
                                2,
                                40,
                                60,
                                0,
                                true,
                                {C, M, C, M}},
                      CountCase{"received_blocks_of_a_partial_piece_count_as_done",
                                {Store(0, M), Store(1, M), Store(2, M), Store(3, M),
                                 SetBlock(1, 0, kBlockRequested), SetPiece(1, P),
                                 SetBlock(1, 0, kBlockReceived), SetBlock(1, 1, kBlockRequested),
                                 SetBlock(1, 1, kBlockReceived)},
                                3,
                                4,
                                80,
                                20,
                                0,
                                true,
                                {M, P, M, M}},
                      CountCase{"blocks_received_before_partial_are_counted_when_it_turns_partial",
                                {Store(0, M), SetBlock(0, 0, kBlockReceived), SetPiece(0, P)},
                                0,
                                4,
                                20,
                                10,
                                0,
                                false,
                                {P, U, U, U}},
                      CountCase{"partial_piece_complete",
                                {Store(3, M), SetBlock(3, 0, kBlockRequested), SetPiece(3, P),
                                 SetBlock(3, 0, kBlockReceived), SetPiece(3, C)},
                                0,
                                3,
                                0,
                                10,
                                0,
                                false,
                                {U, U, U, C}},
                      CountCase{"last_requested_block_back_to_missing_makes_the_piece_missing",
                                {Store(2, M), SetBlock(2, 0, kBlockRequested), SetPiece(2, P),
                                 SetBlock(2, 0, kBlockMissing)},
                                1,
                                4,
                                30,
                                0,
                                0,
                                true,
                                {U, U, M, U}},
                      CountCase{"failed_check_takes_received_bytes_back",
                                {Store(0, M), SetBlock(0, 0, kBlockReceived), SetPiece(0, P),
                                 SetBlock(0, 1, kBlockReceived), SetBlock(0, 2, kBlockReceived),
                                 SetPiece(0, M), SetBlock(0, 0, kBlockMissing),
                                 SetBlock(0, 1, kBlockMissing), SetBlock(0, 2, kBlockMissing)},
                                1,
                                4,
                                30,
                                0,
                                0,
                                true,
                                {M, U, U, U}},
                      CountCase{"availability_of_missing_pieces",
                                {Store(0, M), Store(1, M), Store(2, C), Store(3, C), Add(0), Add(0),
                                 Add(1), Add(2)},
                                2,
                                2,
                                60,
                                40,
                                2,
                                false,
                                {M, M, C, C}},
                      CountCase{"losing_the_only_holder_of_a_missing_piece",
                                {Store(0, M), Store(1, C), Add(0), Add(1), Add(1), Remove(1),
                                 Remove(1), Remove(0)},
                                1,
                                3,
                                30,
                                30,
                                0,
                                true,
                                {M, C, U, U}},
                      CountCase{"removing_availability_that_is_not_there_changes_nothing",
                                {Store(0, M), Remove(0), Add(7), Remove(7)},
                                1,
                                4,
                                30,
                                0,
                                0,
                                true,
                                {M, U, U, U}}),
    [](const auto& test) { return std::string(test.param.label); });

// Piece 4 and block 1 of piece 3 lie past the end: writes to them are ignored and reads return 0,
// while an existing block starts as kBlockMissing.
TEST(PieceBookTest, StatesOutOfRangeReadAsZeroAndChangeNothing) {
    FakeBook fake(kTotal, kPieceLength, kBlockLength);
    PieceBook& book = fake.book;
    book.SetPieceState(4, kPieceComplete);
    book.SetBlockState(3, 1, kBlockReceived);  // the last piece has one block
    EXPECT_EQ(book.GetPieceState(4), 0);
    EXPECT_EQ(book.GetBlockState(3, 1), 0);
    EXPECT_EQ(book.GetBlockState(3, 0), kBlockMissing);
    EXPECT_EQ(book.CountIncompletePieces(), 4u);
    EXPECT_EQ(book.CheckInvariants(), "");
}

// A new peak shades every cell anew; below the peak only the piece's own cell changes.
TEST(PieceBookTest, OnlyANewPeakRedrawsEveryCell) {
    // All pieces are stored as missing first, so every piece has a cell to shade.
    FakeBook fake(kTotal, kPieceLength, kBlockLength);
    for (uint32_t piece = 0; piece < 4; ++piece)
        fake.book.StorePieceState(piece, kPieceMissing);
    // The peak rises from 0 to 1, so all four cells are redrawn.
    fake.book.AddAvailability(1);
    EXPECT_EQ(fake.host.cellDraws.size(), 4u);
    fake.host.cellDraws.clear();
    // Piece 2 reaches 1, which equals the peak, so only cell 2 is drawn; cellDraws maps each piece
    // to its draw count.
    fake.book.AddAvailability(2);
    EXPECT_EQ(fake.host.cellDraws, (std::map<uint32_t, int>{{2, 1}}));
    fake.host.cellDraws.clear();
    fake.book.RemoveAvailability(1);  // piece 2 still holds the peak
    EXPECT_EQ(fake.host.cellDraws, (std::map<uint32_t, int>{{1, 1}}));
    fake.host.cellDraws.clear();
    fake.book.RemoveAvailability(2);  // the peak falls to 0
    // With no holders left the peak falls from 1 to 0 and all four cells are redrawn.
    EXPECT_EQ(fake.host.cellDraws.size(), 4u);
    EXPECT_EQ(fake.book.GetPeakAvailability(), 0u);
}

// Peers search onwards from where their last search stopped; a change that can make a piece
// eligible again must send them back to the start.
TEST(PieceBookTest, ChangesThatReopenAPieceMoveTheSelectionEpoch) {
    // moves says whether the change must alter GetSelectionEpoch.
    struct EpochCase {
        const char* label;
        std::vector<Op> setUp;
        Op change;
        bool moves;
    };
    // The epoch moves when a piece leaves complete or a piece or block goes back to missing;
    // requesting a block, turning partial or completing cannot reopen a piece, so it stays.
    const EpochCase cases[] = {
        {"piece leaves complete", {Store(0, C)}, SetPiece(0, P), true},
        {"piece back to missing", {Store(0, P)}, SetPiece(0, M), true},
        {"block back to missing",
         {Store(0, P), SetBlock(0, 0, kBlockRequested)},
         SetBlock(0, 0, kBlockMissing),
         true},
        {"block requested", {Store(0, M)}, SetBlock(0, 1, kBlockRequested), false},
        {"piece turns partial", {Store(0, M)}, SetPiece(0, P), false},
        {"piece completes", {Store(0, P)}, SetPiece(0, C), false},
    };
    for (const EpochCase& c : cases) {
        // A fresh book per case keeps one case's epoch changes out of the next case.
        FakeBook fake(kTotal, kPieceLength, kBlockLength);
        for (const Op& op : c.setUp)
            Apply(fake.book, op);
        const uint64_t before = fake.book.GetSelectionEpoch();
        Apply(fake.book, c.change);
        EXPECT_EQ(fake.book.GetSelectionEpoch() != before, c.moves) << c.label;
        EXPECT_EQ(fake.book.CheckInvariants(), "") << c.label;
    }
}

TEST(PieceBookTest, ActivePiecesKeepOrderWithoutDuplicates) {
    FakeBook fake(kTotal, kPieceLength, kBlockLength);
    // The second AddActivePiece(2) is ignored, so the list is 2, 0, 3 in first-insertion order.
    for (uint32_t piece : {2u, 0u, 2u, 3u})
        fake.book.AddActivePiece(piece);
    // Removing 0 keeps 2 and 3 in their order.
    fake.book.RemoveActivePiece(0);
    fake.book.RemoveActivePiece(1);  // not active: nothing happens
    ASSERT_EQ(fake.book.GetActivePieceCount(), 2u);
    EXPECT_EQ(fake.book.GetActivePiece(0), 2u);
    EXPECT_EQ(fake.book.GetActivePiece(1), 3u);
}

#ifndef NDEBUG
// States belong to the engine thread; a worker that changes one is stopped at once in debug
// builds, instead of racing with the peers' reads.
TEST(PieceBookDeathTest, StateChangesFromAnotherThreadStop) {
    // The threadsafe style runs each death test in a fresh run of the test binary, so the extra
    // thread it starts is not forked from a process that already has other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FakeBook fake(kTotal, kPieceLength, kBlockLength);
    // The message must name the mutator that was called off the engine thread.
    EXPECT_DEATH(std::thread([&fake] { fake.book.SetBlockState(0, 0, kBlockRequested); }).join(),
                 "SetBlockState must run on the engine thread");
    EXPECT_DEATH(std::thread([&fake] { fake.book.AddAvailability(0); }).join(),
                 "AddAvailability must run on the engine thread");
    // The check thread stores piece states before any peer exists.
    std::thread([&fake] { fake.book.StorePieceState(0, kPieceComplete); }).join();
    // StorePieceState is allowed from another thread, and its value is visible after the join.
    EXPECT_EQ(fake.book.GetPieceState(0), kPieceComplete);
}
#endif

}  // namespace
}  // namespace zelvora::test
