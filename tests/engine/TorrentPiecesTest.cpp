/*
 * Tests the per-torrent piece table and the piece picker with no peers connected. Each torrent is
 * opened over files that were never written, so every piece is Missing once its check thread
 * finishes. Tests set piece states, block states and availability counts directly. They then read
 * back the drawn grid cells, the kept counters of missing pieces and bytes left, the progress bar,
 * icon and status text, and the rarity, sequential and random orders. Several tests run a table of
 * steps and compare the kept counts with a value walked or derived independently, so any change
 * that skips a counter update fails at that step.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/Format.h"
#include "engine/TorrentTestFixture.h"

namespace zelvora::test {
namespace {

using namespace std::chrono_literals;

// Colours the recording view must report. Missing pieces blend dark purple to pink by
// availability, or are solid red when nobody has them. Complete pieces blend dark green to pale
// green, or are solid pale green. Partial pieces draw a blue and pale-green bar.
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kRed{255, 128, 128};
constexpr Rgb kPaleGreen{192, 255, 192};
constexpr Rgb kDarkPurple{64, 0, 64};
constexpr Rgb kPink{255, 192, 255};
constexpr Rgb kBlue{128, 128, 255};
constexpr Rgb kDarkGreen{0, 64, 0};

// A torrent whose files did not exist: everything is Missing once its check thread is done.
class PiecesTest : public TorrentFixture {
  protected:
    // Waits for the worker threads so the check result is in before the test sets any state, then
    // confirms every piece is Missing.
    Torrent& OpenMissing(const Metainfo& metainfo) {
        Torrent* torrent = Open(WriteTorrent(metainfo));
        EXPECT_NE(torrent, nullptr);
        EXPECT_TRUE(WaitForWorkers(*torrent));
        EXPECT_EQ(torrent->Pieces().CountMissingPieces(), torrent->GetPieceCount());
        return *torrent;
    }
    // Builds one file of pieces × pieceLength bytes, so every piece is full length.
    Torrent& OpenMissing(uint32_t pieces, int64_t pieceLength) {
        return OpenMissing(
            SingleFile("p.bin", std::string(pieces * static_cast<std::size_t>(pieceLength), 'p'),
                       pieceLength));
    }
    // Compares one cell with the recording view; .at throws for a cell index that was never drawn,
    // and each failure names the cell.
    void ExpectCell(uint32_t cell, BlockMode mode, Rgb color0, Rgb color1, float fraction) {
        const RecordingView::Cell& drawn = View().cells.at(cell);
        EXPECT_EQ(drawn.mode, mode) << "cell " << cell;
        EXPECT_EQ(drawn.color0, color0) << "cell " << cell;
        EXPECT_EQ(drawn.color1, color1) << "cell " << cell;
        EXPECT_FLOAT_EQ(drawn.fraction, fraction) << "cell " << cell;
    }
};

TEST_F(PiecesTest, CellsAreShadedByStateAndAvailability) {
    Torrent& torrent = OpenMissing(4, 65536);
    // Piece 1 gets two holders and piece 2 one, so the peak is 2. The blend fraction is
    // availability over peak: 2/2 = 1.0 for piece 1 and 1/2 = 0.5 for piece 2. Piece 0 has no
    // holder and is solid red.
    torrent.Pieces().AddAvailability(1);
    torrent.Pieces().AddAvailability(1);
    torrent.Pieces().AddAvailability(2);
    EXPECT_EQ(torrent.Pieces().GetPeakAvailability(), 2u);
    ExpectCell(0, BlockMode::Solid, kRed, kBlack, 0.0F);
    ExpectCell(1, BlockMode::Blend, kDarkPurple, kPink, 1.0F);
    ExpectCell(2, BlockMode::Blend, kDarkPurple, kPink, 0.5F);

    // Completing a piece switches its blend to the green pair but keeps the same fraction; a
    // complete piece with no holder is solid pale green.
    torrent.Pieces().SetPieceState(2, kPieceComplete);
    ExpectCell(2, BlockMode::Blend, kDarkGreen, kPaleGreen, 0.5F);
    torrent.Pieces().SetPieceState(0, kPieceComplete);
    ExpectCell(0, BlockMode::Solid, kPaleGreen, kBlack, 0.0F);

    // A 65536-byte piece has four 16384-byte blocks. The bar counts only received blocks: 1 of 4
    // is 0.25, the requested block adds nothing, and a second received block makes 0.5.
    torrent.Pieces().SetPieceState(3, kPiecePartial);
    torrent.Pieces().SetBlockState(3, 0, kBlockReceived);
    torrent.Pieces().SetBlockState(3, 1, kBlockRequested);
    ExpectCell(3, BlockMode::Bar, kBlue, kPaleGreen, 0.25F);
    torrent.Pieces().SetBlockState(3, 2, kBlockReceived);
    ExpectCell(3, BlockMode::Bar, kBlue, kPaleGreen, 0.5F);

    // Setting Unchecked stores the state but redraws nothing: the cell's count of colour changes
    // stays the same.
    const int changes = View().cells[0].colorChanges;
    torrent.Pieces().SetPieceState(0, kPieceUnchecked);
    EXPECT_EQ(torrent.Pieces().GetPieceState(0), kPieceUnchecked);
    EXPECT_EQ(View().cells[0].colorChanges, changes);

    // Outside the table: setters are ignored, getters give 0.
    torrent.Pieces().SetPieceState(4, kPieceComplete);
    torrent.Pieces().SetBlockState(0, 4, kBlockReceived);
    torrent.Pieces().AddAvailability(99);
    torrent.Pieces().RemoveAvailability(99);
    EXPECT_EQ(torrent.Pieces().GetPieceState(4), 0);
    EXPECT_EQ(torrent.Pieces().GetBlockState(0, 4), 0);
    EXPECT_EQ(torrent.Pieces().GetBlockState(7, 0), 0);
    EXPECT_EQ(torrent.Pieces().GetAvailability(99), 0u);
}

TEST_F(PiecesTest, LosingAPeerLowersThePeakAndRedrawsAtFullBlend) {
    // Three holders of piece 7 make the peak 3, so piece 2 with one holder blends at 1/3.
    Torrent& torrent = OpenMissing(10, 16384);
    for (int peer = 0; peer < 3; ++peer)
        torrent.Pieces().AddAvailability(7);
    torrent.Pieces().AddAvailability(2);
    EXPECT_EQ(torrent.Pieces().GetPeakAvailability(), 3u);
    ExpectCell(2, BlockMode::Blend, kDarkPurple, kPink, 1.0F / 3.0F);

    // Removing one holder of the peak piece lowers the peak to 2, and other cells are redrawn
    // against it: piece 2 goes from 1/3 to 1/2.
    torrent.Pieces().RemoveAvailability(7);
    EXPECT_EQ(torrent.Pieces().GetAvailability(7), 2u);
    EXPECT_EQ(torrent.Pieces().GetPeakAvailability(), 2u);
    ExpectCell(7, BlockMode::Blend, kDarkPurple, kPink, 1.0F);
    ExpectCell(2, BlockMode::Blend, kDarkPurple, kPink, 0.5F);

    // Piece 2 at zero holders turns solid red; the peak stays 2 because of piece 7.
    torrent.Pieces().RemoveAvailability(2);
    ExpectCell(2, BlockMode::Solid, kRed, kBlack, 0.0F);
    EXPECT_EQ(torrent.Pieces().GetPeakAvailability(), 2u);
    torrent.Pieces().RemoveAvailability(7);
    torrent.Pieces().RemoveAvailability(7);
    torrent.Pieces().RemoveAvailability(7);  // nothing left to take back
    EXPECT_EQ(torrent.Pieces().GetAvailability(7), 0u);
    // With no holders anywhere the peak is 0, and the extra removal left the count at 0 rather
    // than below it.
    EXPECT_EQ(torrent.Pieces().GetPeakAvailability(), 0u);
    ExpectCell(7, BlockMode::Solid, kRed, kBlack, 0.0F);
}

TEST_F(PiecesTest, LastRequestedBlockBackToMissingMakesThePieceMissing) {
    Torrent& torrent = OpenMissing(3, 65536);
    torrent.Pieces().AddAvailability(1);
    torrent.Pieces().AddAvailability(1);
    torrent.Pieces().AddAvailability(0);
    // Piece 1 has four blocks, and block 3 is the only one requested.
    torrent.Pieces().SetPieceState(1, kPiecePartial);
    torrent.Pieces().SetBlockState(1, 3, kBlockRequested);
    ASSERT_EQ(torrent.Pieces().GetPieceState(1), kPiecePartial);
    // Putting the only requested block back to Missing, with none received, returns the piece to
    // Missing. Its cell goes back to blending by availability: 2 holders at peak 2 give 1.0.
    torrent.Pieces().SetBlockState(1, 3, kBlockMissing);
    EXPECT_EQ(torrent.Pieces().GetPieceState(1), kPieceMissing);
    ExpectCell(1, BlockMode::Blend, kDarkPurple, kPink, 1.0F);
}

// The counts are kept as states change, not recounted: setting a state twice, leaving Complete
// after a failed verification or going back to Unchecked must leave them exact.
TEST_F(PiecesTest, PieceCountsFollowEveryTransition) {
    Torrent& torrent = OpenMissing(4, 16384);
    struct Step {
        uint32_t piece;
        uint8_t state;
        uint32_t missing;
        uint32_t incomplete;
    };
    // Traced from four Missing pieces (4 missing, 4 incomplete): Partial counts as incomplete but
    // not missing, and repeats change nothing. Unchecked also counts as incomplete but not missing
    // (2, 3). Piece 5 is out of range and is ignored.
    const Step steps[] = {
        {0, kPiecePartial, 3, 4},   {0, kPiecePartial, 3, 4},  {0, kPieceComplete, 3, 3},
        {0, kPieceComplete, 3, 3},  {1, kPieceComplete, 2, 2}, {0, kPieceMissing, 3, 3},
        {2, kPieceUnchecked, 2, 3}, {2, kPieceComplete, 2, 2}, {5, kPieceComplete, 2, 2},
    };
    for (const Step& step : steps) {
        torrent.Pieces().SetPieceState(step.piece, step.state);
        EXPECT_EQ(torrent.Pieces().CountMissingPieces(), step.missing)
            << "piece " << step.piece << " to " << int{step.state};
        EXPECT_EQ(torrent.CountIncompletePieces(), step.incomplete)
            << "piece " << step.piece << " to " << int{step.state};
    }
}

TEST_F(PiecesTest, BytesLeftAndProgressCountReceivedBlocks) {
    Torrent& torrent = OpenMissing(3, 65536);
    // Piece 0 is complete, piece 1 is partial with blocks 0 and 2 of four received, and piece 2 is
    // missing. Bytes left are piece 1's two unreceived blocks, 32768, plus all 65536 of piece 2.
    torrent.Pieces().SetPieceState(0, kPieceComplete);
    torrent.Pieces().SetPieceState(1, kPiecePartial);
    torrent.Pieces().SetBlockState(1, 0, kBlockReceived);
    torrent.Pieces().SetBlockState(1, 1, kBlockRequested);
    torrent.Pieces().SetBlockState(1, 2, kBlockReceived);
    EXPECT_EQ(torrent.GetBytesLeft(), 32768u + 65536u);
    EXPECT_EQ(torrent.CountIncompletePieces(), 2u);
    EXPECT_EQ(torrent.Pieces().CountMissingPieces(), 1u);

    // Progress is bytes done over total: (65536 + 32768) / 196608 = 50.00%, shown in the status
    // text and as the bar's position and range.
    torrent.UpdateProgress();
    EXPECT_EQ(View().Status(), "Bajando... (50.00%)");
    EXPECT_EQ(View().progressRange, 3u * 65536u);
    EXPECT_EQ(View().progressPosition, 65536u + 32768u);
    EXPECT_EQ(View().Icon(), kIconProblem);  // piece 2 is missing and nobody has it
    // Once piece 2 has a holder, no needed piece is unavailable, so the icon becomes downloading.
    torrent.Pieces().AddAvailability(2);
    torrent.UpdateProgress();
    EXPECT_EQ(View().Icon(), kIconDownloading);
    EXPECT_EQ(View().Tile(), kTileDownloading);
    ASSERT_TRUE(View().trayPercent.has_value());
    EXPECT_NEAR(*View().trayPercent, 100.0 / 3.0, 1e-9);  // complete pieces only

    // Paused overrides the downloading icon; after Resume, RefreshStatistics alone restores it.
    torrent.Pause();
    torrent.UpdateProgress();
    EXPECT_EQ(View().Icon(), kIconPaused);
    torrent.Resume();
    torrent.RefreshStatistics();
    EXPECT_EQ(View().Icon(), kIconDownloading);
}

// The byte counts are kept as states change; walking the tables must always give the same.
TEST_F(PiecesTest, BytesLeftAndDoneFollowEveryStateChange) {
    // 40000-byte pieces (three blocks, the last of 7232 bytes) and a short last piece.
    Torrent& torrent = OpenMissing(SingleFile("p.bin", std::string(100000, 'p'), 40000));
    ASSERT_EQ(torrent.GetPieceCount(), 3u);
    // Recomputes bytes left from scratch: every block of a Missing piece, plus each unreceived
    // block of a Partial piece. Pieces in any other state add nothing.
    auto walkedLeft = [&torrent] {
        uint64_t left = 0;
        for (uint32_t i = 0; i < torrent.GetPieceCount(); ++i) {
            for (uint32_t b = 0; b < torrent.GetBlockCount(i); ++b) {
                const uint8_t state = torrent.Pieces().GetPieceState(i);
                if (state == kPieceMissing ||
                    (state == kPiecePartial &&
                     torrent.Pieces().GetBlockState(i, b) != kBlockReceived))
                    left += torrent.GetBlockLength(i, b);
            }
        }
        return left;
    };
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // Steps include a block received while its piece is still Missing, which must not count until
    // the piece turns Partial. They also include a repeated block and a failed check that resets
    // the piece before its blocks.
    const Step steps[] = {
        {"block received before its piece is partial",
         [&] { torrent.Pieces().SetBlockState(1, 2, kBlockReceived); }},
        {"piece partial", [&] { torrent.Pieces().SetPieceState(1, kPiecePartial); }},
        {"another block", [&] { torrent.Pieces().SetBlockState(1, 0, kBlockReceived); }},
        {"same block again", [&] { torrent.Pieces().SetBlockState(1, 0, kBlockReceived); }},
        {"block requested", [&] { torrent.Pieces().SetBlockState(1, 1, kBlockRequested); }},
        {"failed check: piece missing", [&] { torrent.Pieces().SetPieceState(1, kPieceMissing); }},
        {"failed check: blocks missing",
         [&] {
             for (uint32_t b = 0; b < 3; ++b)
                 torrent.Pieces().SetBlockState(1, b, kBlockMissing);
         }},
        {"short last piece partial", [&] { torrent.Pieces().SetPieceState(2, kPiecePartial); }},
        {"its short last block", [&] { torrent.Pieces().SetBlockState(2, 1, kBlockReceived); }},
        {"its first block", [&] { torrent.Pieces().SetBlockState(2, 0, kBlockReceived); }},
        {"last piece complete", [&] { torrent.Pieces().SetPieceState(2, kPieceComplete); }},
        {"first piece complete", [&] { torrent.Pieces().SetPieceState(0, kPieceComplete); }},
        {"complete piece back to partial",
         [&] { torrent.Pieces().SetPieceState(0, kPiecePartial); }},
    };
    for (const Step& step : steps) {
        step.change();
        const uint64_t left = walkedLeft();
        EXPECT_EQ(torrent.GetBytesLeft(), left) << step.what;
        torrent.UpdateProgress();
        // The bar position must equal the 100000-byte total minus the walked bytes left at every
        // step.
        EXPECT_EQ(View().progressPosition, 100000u - left) << step.what;
    }
}

// The problem icon means: some piece we still need is held by nobody we know.
TEST_F(PiecesTest, ProblemIconFollowsAvailabilityOfMissingPieces) {
    Torrent& torrent = OpenMissing(3, 16384);
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The expected icon is recomputed after each step: problem when any Missing piece has no
    // holder. Partial and Complete pieces never count, so fetching piece 0 clears the problem even
    // with no holder, and its failed check brings it back.
    const Step steps[] = {
        {"nobody has anything", [] {}},
        {"pieces 0 and 1 offered",
         [&] { torrent.Pieces().AddAvailability(0), torrent.Pieces().AddAvailability(1); }},
        {"piece 2 offered", [&] { torrent.Pieces().AddAvailability(2); }},
        {"piece 2 offered twice", [&] { torrent.Pieces().AddAvailability(2); }},
        {"one holder of piece 2 gone", [&] { torrent.Pieces().RemoveAvailability(2); }},
        {"piece 0 lost its only holder", [&] { torrent.Pieces().RemoveAvailability(0); }},
        {"piece 0 being fetched", [&] { torrent.Pieces().SetPieceState(0, kPiecePartial); }},
        {"piece 0 failed its check", [&] { torrent.Pieces().SetPieceState(0, kPieceMissing); }},
        {"piece 0 complete", [&] { torrent.Pieces().SetPieceState(0, kPieceComplete); }},
        {"piece 2 lost every holder",
         [&] { torrent.Pieces().RemoveAvailability(2), torrent.Pieces().RemoveAvailability(2); }},
        {"a removal below zero", [&] { torrent.Pieces().RemoveAvailability(2); }},
        {"piece 2 complete", [&] { torrent.Pieces().SetPieceState(2, kPieceComplete); }},
    };
    for (const Step& step : steps) {
        step.change();
        bool unavailable = false;
        for (uint32_t i = 0; i < torrent.GetPieceCount(); ++i) {
            unavailable = unavailable || (torrent.Pieces().GetPieceState(i) == kPieceMissing &&
                                          torrent.Pieces().GetAvailability(i) == 0);
        }
        torrent.UpdateProgress();
        EXPECT_EQ(View().Icon(), unavailable ? kIconProblem : kIconDownloading) << step.what;
    }
}

TEST_F(PiecesTest, OrdersSortByRarityAndIndexWithoutPriorities) {
    Torrent& torrent = OpenMissing(3, 16384);
    // Availability is 2, 0 and 1 for pieces 0, 1 and 2. After Resort the rarest comes first, so
    // positions 0, 1 and 2 hold pieces 1, 2 and 0.
    torrent.Pieces().AddAvailability(0);
    torrent.Pieces().AddAvailability(0);
    torrent.Pieces().AddAvailability(2);
    torrent.Picker().Resort();
    EXPECT_EQ(torrent.Picker().GetRarityOrder(0), 1u);
    EXPECT_EQ(torrent.Picker().GetRarityOrder(1), 2u);
    EXPECT_EQ(torrent.Picker().GetRarityOrder(2), 0u);
    // Without priorities the sequential order is plain index order.
    for (uint32_t n = 0; n < 3; ++n)
        EXPECT_EQ(torrent.Picker().GetSequentialOrder(n), n);
}

TEST_F(PiecesTest, FileOrderRanksPiecesAndSharedPiecesTakeTheBetterRank) {
    // Four files of 20000 bytes, pieces of 16384: piece 1 holds the end of file 0 and the
    // start of file 1, piece 3 the end of file 2 and the start of file 3.
    std::vector<MetainfoFile> files;
    // The pieces cover bytes [0,16384), [16384,32768), [32768,49152), [49152,65536) and
    // [65536,80000). Piece 2 also holds the end of file 1 and the start of file 2.
    for (int i = 0; i < 4; ++i)
        files.push_back(File({"f" + std::to_string(i)}, "", 20000));
    Torrent& torrent = OpenMissing(MultiFile(files, 16384));
    ASSERT_EQ(torrent.GetPieceCount(), 5u);
    std::vector<uint32_t> ranks;
    for (uint32_t i = 0; i < 5; ++i)
        ranks.push_back(torrent.Pieces().GetFileRank(i));
    // Without priorities a piece's rank is the lowest index of the files it touches, so piece 2,
    // touching files 1 and 2, gets 1.
    EXPECT_EQ(ranks, (std::vector<uint32_t>{0, 0, 1, 2, 3}));

    // File 3 first, then 1, 2, 0.
    torrent.SetPriorities({3, 1, 2, 0}, 1, true);
    ranks.clear();
    for (uint32_t i = 0; i < 5; ++i)
        ranks.push_back(torrent.Pieces().GetFileRank(i));
    EXPECT_EQ(ranks, (std::vector<uint32_t>{3, 1, 1, 0, 0}));
    std::vector<uint32_t> sequential;
    std::vector<uint32_t> random;
    // Sequential order sorts by rank, then index: ranks 3, 1, 1, 0, 0 give pieces 3, 4, 1, 2, 0.
    // The random order must keep ranks non-decreasing too.
    for (uint32_t n = 0; n < 5; ++n) {
        sequential.push_back(torrent.Picker().GetSequentialOrder(n));
        random.push_back(torrent.Pieces().GetFileRank(torrent.Picker().GetRandomOrder(n)));
    }
    EXPECT_EQ(sequential, (std::vector<uint32_t>{3, 4, 1, 2, 0}));
    EXPECT_TRUE(std::is_sorted(random.begin(), random.end()));
    EXPECT_EQ(torrent.GetFileOrder(), (std::vector<uint32_t>{3, 1, 2, 0}));
    EXPECT_EQ(torrent.GetPrioritizedFileCount(), 1u);

    // Rarity comes after the rank.
    torrent.Pieces().AddAvailability(3);
    // Pieces 3 and 4 share rank 0; piece 3 now has a holder, so the rarer piece 4 comes first.
    torrent.Picker().Resort();
    EXPECT_EQ(torrent.Picker().GetRarityOrder(0), 4u);
    EXPECT_EQ(torrent.Picker().GetRarityOrder(1), 3u);

    // Something that is not an order of the files is refused.
    torrent.SetPriorities({0, 0, 1, 2}, 0, false);
    // A list naming file 0 twice is refused: the previous order and the enabled flag both stay.
    EXPECT_EQ(torrent.GetFileOrder(), (std::vector<uint32_t>{3, 1, 2, 0}));
    EXPECT_TRUE(torrent.PrioritiesEnabled());
}

TEST_F(PiecesTest, ActivePiecesKeepOrderWithoutDuplicates) {
    Torrent& torrent = OpenMissing(4, 16384);
    // Adding piece 2 a second time is skipped, so three pieces stay in first-added order.
    for (uint32_t piece : {2u, 0u, 2u, 3u})
        torrent.Pieces().AddActivePiece(piece);
    ASSERT_EQ(torrent.Pieces().GetActivePieceCount(), 3u);
    EXPECT_EQ(torrent.Pieces().GetActivePiece(0), 2u);
    EXPECT_EQ(torrent.Pieces().GetActivePiece(1), 0u);
    EXPECT_EQ(torrent.Pieces().GetActivePiece(2), 3u);
    // Removing piece 0 closes the gap, so piece 3 moves to position 1.
    torrent.Pieces().RemoveActivePiece(0);
    torrent.Pieces().RemoveActivePiece(1);  // not active: nothing happens
    ASSERT_EQ(torrent.Pieces().GetActivePieceCount(), 2u);
    EXPECT_EQ(torrent.Pieces().GetActivePiece(1), 3u);
}

TEST_F(PiecesTest, StatisticsColumnsShowTotalsAndTimeLeft) {
    const int64_t mib = 1 << 20;
    // The file is built with a 4 MiB piece length over empty content. Its length is then set to
    // 400 MiB, so the percentages below come out round.
    Metainfo metainfo = SingleFile("big.bin", "", 4 * mib);
    metainfo.files[0].length = 400 * mib;
    Torrent& torrent = OpenMissing(metainfo);
    RecordingView& view = View();
    const int sorts = view.peerSorts;  // the session's tick may have refreshed already
    // With nothing downloaded, the time-left column shows its cannot-compute text and the counts
    // are zero; each refresh sorts the peer list once.
    torrent.RefreshStatistics();
    EXPECT_EQ(view.rowCells[kColumnTimeLeft], "No se puede calcular");
    EXPECT_EQ(view.rowCells[kColumnSeeds], "0");
    EXPECT_EQ(view.rowCells[kColumnPeers], "0");
    EXPECT_EQ(view.rowCells[kColumnAvailability], "0.00%");
    EXPECT_EQ(view.rowCells[kColumnDownRate], FormatRate(0));
    EXPECT_EQ(view.peerSorts, sorts + 1);

    // Some time passes before the amounts are added; after that, the time-left column must no
    // longer show the cannot-compute text.
    std::this_thread::sleep_for(20ms);
    torrent.AddDownloaded(100 * mib);
    torrent.AddUploaded(10 * mib);
    torrent.RefreshStatistics();
    // Percentages are of the 400 MiB total: 100 MiB downloaded gives 25.00% and 10 MiB uploaded
    // gives 2.50%.
    EXPECT_EQ(view.rowCells[kColumnDownloaded], FormatSize(100 * mib) + " (25.00%)");
    EXPECT_EQ(view.rowCells[kColumnUploaded], FormatSize(10 * mib) + " (2.50%)");
    EXPECT_NE(view.rowCells[kColumnTimeLeft], "No se puede calcular");
    EXPECT_EQ(torrent.GetDownloaded(), static_cast<uint64_t>(100 * mib));
}

}  // namespace
}  // namespace zelvora::test
