/*
 * Checks PieceGeometry, which divides a stream of totalSize bytes into pieces of pieceLength
 * bytes, with a shorter last piece, and each piece into blocks. A table of sizes checks the
 * counts, each piece's and block's length, PositionOf and PieceAt at both ends of each piece, and
 * that the pieces add up to the whole stream. Other tests check positions past 4 GiB and a
 * default-built geometry.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/PieceGeometry.h"

namespace zelvora::test {
namespace {

// blocksPerPiece is the block count of a full piece; the last piece may have fewer.
struct GeometryCase {
    const char* label;
    uint32_t pieceLength;
    uint64_t totalSize;
    uint32_t pieceCount;
    uint32_t blocksPerPiece;
    // Per piece: its length and its block lengths.
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> pieces;
};

class PieceGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(PieceGeometryTest, PiecesAndBlocksCoverTheStreamExactly) {
    const GeometryCase& c = GetParam();
    const PieceGeometry geometry(c.pieceLength, c.totalSize);
    EXPECT_EQ(geometry.PieceCount(), c.pieceCount);
    EXPECT_EQ(geometry.BlocksPerPiece(), c.blocksPerPiece);
    // Running sum of piece lengths, which must equal each piece's start and finally totalSize.
    uint64_t covered = 0;
    for (uint32_t piece = 0; piece < c.pieces.size(); ++piece) {
        const auto& [length, blocks] = c.pieces[piece];
        EXPECT_EQ(geometry.PieceLength(piece), length) << "piece " << piece;
        ASSERT_EQ(geometry.BlockCount(piece), blocks.size()) << "piece " << piece;
        for (uint32_t block = 0; block < blocks.size(); ++block)
            EXPECT_EQ(geometry.BlockLength(piece, block), blocks[block]) << piece << "/" << block;
        // A block index equal to the block count is past the piece and has length 0.
        EXPECT_EQ(geometry.BlockLength(piece, geometry.BlockCount(piece)), 0u);
        EXPECT_EQ(geometry.PositionOf(piece, 0), covered);
        if (length > 0) {
            EXPECT_EQ(geometry.PieceAt(covered), piece);
            EXPECT_EQ(geometry.PieceAt(covered + length - 1), piece);
        }
        covered += length;
    }
    EXPECT_EQ(covered, c.totalSize);
    // Past the end nothing is left.
    EXPECT_EQ(geometry.PieceLength(c.pieceCount), 0u);
    EXPECT_EQ(geometry.BlockCount(c.pieceCount), 0u);
}

// Blocks are at most 16384 bytes; a piece shorter than that is one block.
constexpr uint32_t k16K = 16384;

// With 40000-byte pieces over 100000 bytes: 3 pieces of 40000, 40000 and 20000; 40000 = 2 * 16384
// + 7232 and 20000 = 16384 + 3616.
INSTANTIATE_TEST_SUITE_P(
    Table, PieceGeometryTest,
    ::testing::Values(GeometryCase{"exact_pieces",
                                   2 * k16K,
                                   4 * k16K,
                                   2,
                                   2,
                                   {{2 * k16K, {k16K, k16K}}, {2 * k16K, {k16K, k16K}}}},
                      GeometryCase{"short_last_piece_and_block",
                                   40000,
                                   100000,
                                   3,
                                   3,
                                   {{40000, {k16K, k16K, 7232}},
                                    {40000, {k16K, k16K, 7232}},
                                    {20000, {k16K, 3616}}}},
                      GeometryCase{"piece_smaller_than_a_block",
                                   1000,
                                   2500,
                                   3,
                                   1,
                                   {{1000, {1000}}, {1000, {1000}}, {500, {500}}}},
                      GeometryCase{"one_byte", k16K, 1, 1, 1, {{1, {1}}}},
                      GeometryCase{"no_data", k16K, 0, 0, 0, {}}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST(PieceGeometryLimitsTest, SizesBeyond32BitsKeepTheirPieces) {
    // 5 GiB in pieces of 1 GiB: the stream positions pass 4 GiB without wrapping.
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    // 5 GiB + 7 bytes make five full pieces and a sixth of 7 bytes; a full piece has 2^30 / 2^14 =
    // 65536 blocks.
    const PieceGeometry geometry(static_cast<uint32_t>(kGiB), 5 * kGiB + 7);
    EXPECT_EQ(geometry.PieceCount(), 6u);
    EXPECT_EQ(geometry.BlocksPerPiece(), kGiB / k16K);
    // The second argument is a byte offset within the piece: piece 5 starts at 5 GiB, so offset 3
    // is 5 GiB + 3.
    EXPECT_EQ(geometry.PositionOf(5, 3), 5 * kGiB + 3);
    EXPECT_EQ(geometry.PieceAt(5 * kGiB + 6), 5u);
    EXPECT_EQ(geometry.PieceLength(5), 7u);
    EXPECT_EQ(geometry.PieceLength(4), kGiB);
}

TEST(PieceGeometryLimitsTest, DefaultHasNothing) {
    const PieceGeometry geometry;
    EXPECT_EQ(geometry.PieceCount(), 0u);
    EXPECT_EQ(geometry.PieceLength(0), 0u);
    EXPECT_EQ(geometry.BlockLength(0, 0), 0u);
    // With no pieces, a position past the end maps to piece 0.
    EXPECT_EQ(geometry.PieceAt(12345), 0u);
}

}  // namespace
}  // namespace zelvora::test
