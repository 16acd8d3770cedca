// What the presenter makes of a torrent's state: the exact texts, icons, tiles and colours its
// view receives.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "engine/TorrentPresenter.h"
#include "support/RecordingView.h"

namespace zelvora::test {
namespace {

// Only the two byte counts are set. Every progress case uses a total of 400, so each 4 bytes done
// is one percent: 100 gives 25.00% and 1 gives 0.25%.
TorrentStatus Progress(uint64_t done, uint64_t total) {
    TorrentStatus status;
    status.bytesDone = done;
    status.bytesTotal = total;
    return status;
}

// One row of inputs (bytes done, whether a tile is wanted, failure texts, peer facts) and the
// exact icon, tile, status text and returned activity the presenter must produce for them.
struct ProgressCase {
    const char* name;
    uint64_t done;
    bool withTile;
    const char* writeFailure;
    const char* readFailure;
    bool someMissingUnavailable;
    bool incomingPeer;
    int icon;
    int tile;            // -1: no tile set
    const char* status;  // "" : status left as it was
    TorrentActivity shown;
};

class PresenterProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(PresenterProgressTest, StatusIconAndTile) {
    const ProgressCase& c = GetParam();
    RecordingView view;
    TorrentPresenter presenter(view);
    // ProgressFacts holds only pointers to the failure texts, so the texts are kept in locals that
    // live until ShowProgress has returned.
    const std::string writeFailure = c.writeFailure;
    const std::string readFailure = c.readFailure;
    TorrentPresenter::ProgressFacts facts;
    facts.writeFailure = &writeFailure;
    facts.readFailure = &readFailure;
    facts.someMissingUnavailable = c.someMissingUnavailable;
    facts.incomingPeer = c.incomingPeer;

    // ShowProgress returns the activity it showed. That value is compared too, because the view
    // alone cannot tell Failed from Downloading when a read failure keeps the download icon.
    EXPECT_EQ(presenter.ShowProgress(Progress(c.done, 400), facts, c.withTile), c.shown);
    EXPECT_EQ(view.Icon(), c.icon);
    EXPECT_EQ(view.Tile(), c.tile);
    EXPECT_EQ(view.Status(), c.status);
}

// The cases rank the inputs. A write failure beats completion and takes the problem icon. A
// missing piece nobody has beats an incoming peer. Completion beats both peer facts. A read
// failure replaces only the text and keeps the icon and tile of the state beneath it. Without a
// tile, a finished torrent leaves the status untouched and reports None, while an unfinished one
// still writes its percentage: 399 of 400 gives 99.75%.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresenterProgressTest,
    ::testing::Values(
        ProgressCase{"Downloading", 100, true, "", "", false, false, kIconDownloading,
                     kTileDownloading, "Bajando... (25.00%)", TorrentActivity::Downloading},
        ProgressCase{"UnavailableOutranksIncoming", 1, true, "", "", true, true, kIconProblem,
                     kTileProblem, "Bajando... (0.25%)", TorrentActivity::Downloading},
        ProgressCase{"Incoming", 0, true, "", "", false, true, kIconIncoming, kTileIncoming,
                     "Bajando... (0.00%)", TorrentActivity::Downloading},
        ProgressCase{"WithoutTileKeepsTheTile", 399, false, "", "", false, false, kIconDownloading,
                     -1, "Bajando... (99.75%)", TorrentActivity::Downloading},
        ProgressCase{"Complete", 400, true, "", "", true, true, kIconComplete, kTileComplete,
                     "Finalizado", TorrentActivity::Finished},
        ProgressCase{"CompleteWithoutTileLeavesTheStatus", 400, false, "", "", false, false,
                     kIconComplete, -1, "", TorrentActivity::None},
        ProgressCase{"WriteFailureOutranksAll", 400, true, "Error escribiendo 'a': x", "r", false,
                     false, kIconProblem, kTileProblem, "Error escribiendo 'a': x",
                     TorrentActivity::Failed},
        ProgressCase{"ReadFailureStaysInSight", 100, true, "", "Error leyendo 'b'", false, false,
                     kIconDownloading, kTileDownloading, "Error leyendo 'b'",
                     TorrentActivity::Failed},
        ProgressCase{"ReadFailureWhenComplete", 400, true, "", "Error leyendo 'b'", false, false,
                     kIconComplete, kTileComplete, "Error leyendo 'b'", TorrentActivity::Failed}),
    [](const auto& test) { return std::string(test.param.name); });

// The activities whose text needs no number go through ShowActivity on a view. Checking carries a
// percentage and is checked through the static ActivityText.
TEST(PresenterTest, ActivityTexts) {
    const std::pair<TorrentActivity, const char*> cases[] = {
        {TorrentActivity::Allocating, "Alojando..."},
        {TorrentActivity::Waiting, "Esperando..."},
        {TorrentActivity::ContactingTracker, "Conectado al Tracker..."},
        {TorrentActivity::ConnectingPeers, "Conectando a usuarios..."},
        {TorrentActivity::Finished, "Finalizado"},
        {TorrentActivity::NoPieces, "El archivo no tiene bloques"},
    };
    // A fresh view for each activity, so the status read back is the one this call wrote and not
    // one left by an earlier case.
    for (const auto& [activity, text] : cases) {
        RecordingView view;
        TorrentPresenter(view).ShowActivity(activity);
        EXPECT_EQ(view.Status(), text);
    }
    // The percentage is printed with two decimals: 75.0 becomes 75.00%.
    EXPECT_EQ(TorrentPresenter::ActivityText(TorrentActivity::Checking, 75.0),
              "Comprobando... (75.00%)");
}

TEST(PresenterTest, PeerRowTexts) {
    const std::pair<PeerActivity, const char*> activities[] = {
        {PeerActivity::TimedOut, "Tiempo de espera agotado"},
        {PeerActivity::Connecting, "Conectando"},
        {PeerActivity::Idle, "Ocioso"},
        {PeerActivity::Uploading, "Subiendo"},
        {PeerActivity::Downloading, "Bajando"},
    };
    for (const auto& [activity, text] : activities)
        EXPECT_EQ(TorrentPresenter::PeerActivityText(activity), text);

    // A peer that is not yet connected. Its activity is left at its default, and the row still
    // reads Conectando. An IPv6 address is bracketed before the port, and the trailing '*' appears
    // only for an incoming peer.
    PeerStatus peer;
    peer.address = "2001:db8::7";
    peer.port = 6881;
    peer.incoming = true;
    PeerRow waiting = TorrentPresenter::PeerRowOf(peer);
    EXPECT_EQ(waiting.texts[0], "[2001:db8::7]:6881*");
    EXPECT_EQ(waiting.texts[1], "Conectando");
    // For a peer that is not connected, every column after the activity shows "-" instead of a
    // value.
    for (std::size_t column = 2; column < waiting.texts.size(); ++column)
        EXPECT_EQ(waiting.texts[column], "-") << column;

    peer.address = "127.0.0.2";
    peer.incoming = false;
    peer.connected = true;
    peer.activity = PeerActivity::Downloading;
    peer.peerChokes = false;
    peer.peerInterested = true;
    peer.weChoke = true;
    peer.weInterested = true;
    peer.downloadRate = 2048;
    peer.peerHas = 512;
    peer.totalSize = 2048;
    peer.clientName = "libtorrent 2.0.8";
    // A connected peer. peerChokes is the only false flag and gives the single "No". The rate of
    // 2048 prints as 2.00 KBps, the upload rate left at 0 prints as 0 Bps, and peerHas 512 of
    // totalSize 2048 prints as 25.00%.
    PeerRow row = TorrentPresenter::PeerRowOf(peer);
    const std::string expected[] = {"127.0.0.2:6881", "Bajando", "No", "Si",    "2.00 KBps",
                                    "0 Bps",          "Si",      "Si", "25.00%"};
    for (std::size_t column = 0; column < std::size(expected); ++column)
        EXPECT_EQ(row.texts[column], expected[column]) << column;
    EXPECT_EQ(row.texts[11], "libtorrent 2.0.8");
    // Besides its texts, the row carries the raw download rate as a number.
    EXPECT_EQ(row.downloadRate, 2048);
}

TEST(PresenterTest, ErrorsCarryTheirKindAndText) {
    struct Case {
        TorrentError error;
        TorrentErrorKind kind;
        std::string text;
    };
    // The system message is taken at run time, so the expected texts match whatever strerror
    // returns on the platform running the test.
    const std::string noSpace = std::strerror(ENOSPC);
    // The write text adds only the system message. The read text also gives the errno number under
    // "Motivo". Opening names only the path, and the tracker text is prefixed with "Fallo Tracker:
    // ".
    const Case cases[] = {
        {TorrentPresenter::Aborted(), TorrentErrorKind::Aborted, "Abortado"},
        {TorrentPresenter::OpenFailed("d/a.bin"), TorrentErrorKind::OpenFailed,
         "Error abriendo 'd/a.bin' para escritura"},
        {TorrentPresenter::WriteFailed("a.bin", ENOSPC), TorrentErrorKind::WriteFailed,
         "Error escribiendo 'a.bin': " + noSpace},
        {TorrentPresenter::ReadFailed("a.bin", ENOSPC), TorrentErrorKind::ReadFailed,
         "Error leyendo 'a.bin': Error #" + std::to_string(ENOSPC) + " Motivo: '" + noSpace + "'"},
        {TorrentPresenter::TrackerFailed("torrent desconocido"), TorrentErrorKind::TrackerFailed,
         "Fallo Tracker: torrent desconocido"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.kind, c.kind) << c.text;
        EXPECT_EQ(c.error.text, c.text);
    }
}

// A tracker may send a reason of any length; the status column takes at most 1023 characters.
TEST(PresenterTest, TrackerFailureIsCutToTheStatusLength) {
    // The prefix "Fallo Tracker: " takes 15 characters, so of the 2000 'x's only 1008 are kept to
    // reach the 1023 limit.
    const TorrentError error = TorrentPresenter::TrackerFailed(std::string(2000, 'x'));
    EXPECT_EQ(error.text.size(), 1023U);
    EXPECT_TRUE(error.text.starts_with("Fallo Tracker: xxx"));
}

// A general ShowError followed by ShowTrackerFailure leaves the tracker text in the status, with
// the problem icon and tile set.
TEST(PresenterTest, TrackerFailureShowsTheProblemUntilCleared) {
    RecordingView view;
    TorrentPresenter presenter(view);
    presenter.ShowError(TorrentPresenter::TrackerFailed("caído"));
    presenter.ShowTrackerFailure(TorrentPresenter::TrackerFailed("caído"));
    EXPECT_EQ(view.Status(), "Fallo Tracker: caído");
    EXPECT_EQ(view.Icon(), kIconProblem);
    EXPECT_EQ(view.Tile(), kTileProblem);
}

// One torrent status and the exact text expected in each statistics column of the row.
struct StatisticsCase {
    const char* name;
    TorrentStatus status;
    const char* downRate;
    const char* upRate;
    const char* seeds;
    const char* peers;
    const char* availability;
    const char* timeLeft;
    const char* downloaded;
    const char* uploaded;
};

// Downloaded and uploaded are shown as a share of total. The averages, not the current rates, fill
// the rate columns.
TorrentStatus Statistics(int32_t down, int32_t up, int32_t seeds, int32_t peers,
                         double availability, std::optional<uint32_t> secondsLeft,
                         uint64_t downloaded, uint64_t uploaded, uint64_t total) {
    TorrentStatus status;
    // The current rates are the progress line's; the row shows the averages.
    status.downloadRate = 999;
    status.uploadRate = 999;
    status.averageDownloadRate = down;
    status.averageUploadRate = up;
    status.seeds = seeds;
    status.peers = peers;
    status.availability = availability;
    status.secondsLeft = secondsLeft;
    status.downloaded = downloaded;
    status.uploaded = uploaded;
    status.bytesTotal = total;
    return status;
}

class PresenterStatisticsTest : public ::testing::TestWithParam<StatisticsCase> {};

TEST_P(PresenterStatisticsTest, RowCells) {
    const StatisticsCase& c = GetParam();
    RecordingView view;
    // A temporary presenter is enough: ShowStatistics writes straight into the view's row cells.
    TorrentPresenter(view).ShowStatistics(c.status);
    EXPECT_EQ(view.rowCells[kColumnDownRate], c.downRate);
    EXPECT_EQ(view.rowCells[kColumnUpRate], c.upRate);
    EXPECT_EQ(view.rowCells[kColumnSeeds], c.seeds);
    EXPECT_EQ(view.rowCells[kColumnPeers], c.peers);
    EXPECT_EQ(view.rowCells[kColumnAvailability], c.availability);
    EXPECT_EQ(view.rowCells[kColumnTimeLeft], c.timeLeft);
    EXPECT_EQ(view.rowCells[kColumnDownloaded], c.downloaded);
    EXPECT_EQ(view.rowCells[kColumnUploaded], c.uploaded);
    // The statistics never write the status column, so they cannot overwrite a progress or error
    // text.
    EXPECT_EQ(view.rowCells.count(kColumnStatus), 0U);
}

// In Busy, 90061 seconds is 86400 + 3600 + 60 + 1, giving one of each unit in the singular.
// 1048576 of 4194304 is 25.00%, and 524288 bytes prints as 512.00 KB. Idle shows that a total of 0
// yields 0.00%, not a division error. A missing time left reads "No se puede calcular", while 0
// reads "0 Segundos". Counts below 1024 stay whole, as in "1 Bps" and "400 Bytes".
INSTANTIATE_TEST_SUITE_P(
    Cases, PresenterStatisticsTest,
    ::testing::Values(
        StatisticsCase{"Idle", Statistics(0, 0, 0, 0, 0.0, std::nullopt, 0, 0, 0), "0 Bps", "0 Bps",
                       "0", "0", "0.00%", "No se puede calcular", "0 Bytes (0.00%)",
                       "0 Bytes (0.00%)"},
        StatisticsCase{"Busy",
                       Statistics(1536, 1048576, 3, 12, 37.5, 90061, 1048576, 524288, 4194304),
                       "1.50 KBps", "1.00 MBps", "3", "12", "37.50%",
                       "1 Día 1 Hora 1 Minuto 1 Segundo", "1.00 MB (25.00%)", "512.00 KB (12.50%)"},
        StatisticsCase{"NoTimeLeft", Statistics(1, 1, 1, 0, 0.0, 0, 400, 800, 400), "1 Bps",
                       "1 Bps", "1", "0", "0.00%", "0 Segundos", "400 Bytes (100.00%)",
                       "800 Bytes (200.00%)"}),
    [](const auto& test) { return std::string(test.param.name); });

// Without a peak the cell is drawn solid. With one, it is a blend whose fraction is availability
// over peak: 1 of 4 gives 0.25 and 4 of 4 gives 1.0. The colours differ for missing and present
// pieces.
TEST(PresenterTest, CellColoursFollowStateAndAvailability) {
    struct Case {
        bool missing;
        uint32_t availability;
        uint32_t peak;
        Rgb color0;
        Rgb color1;
        float fraction;
        BlockMode mode;
    };
    const Case cases[] = {
        {true, 0, 0, {255, 128, 128}, {0, 0, 0}, 0.0F, BlockMode::Solid},
        {false, 0, 4, {192, 255, 192}, {0, 0, 0}, 0.0F, BlockMode::Solid},
        {true, 1, 4, {64, 0, 64}, {255, 192, 255}, 0.25F, BlockMode::Blend},
        {false, 4, 4, {0, 64, 0}, {192, 255, 192}, 1.0F, BlockMode::Blend},
    };
    for (const Case& c : cases) {
        RecordingView view;
        // One block cell, so that cell 0 exists to be drawn into.
        view.SetBlockCount(1);
        TorrentPresenter(view).DrawPieceCell(0, c.missing, c.availability, c.peak);
        const RecordingView::Cell& cell = view.cells[0];
        EXPECT_EQ(cell.color0, c.color0) << c.missing << " " << c.availability;
        EXPECT_EQ(cell.color1, c.color1) << c.missing << " " << c.availability;
        EXPECT_FLOAT_EQ(cell.fraction, c.fraction);
        EXPECT_EQ(cell.mode, c.mode);
    }
}

// DrawPartialCell sets the bar colours and mode first. DrawBlockFraction then sets only how much
// of the bar is filled.
TEST(PresenterTest, PartialCellIsABarOfReceivedBlocks) {
    RecordingView view;
    view.SetBlockCount(1);
    TorrentPresenter presenter(view);
    presenter.DrawPartialCell(0);
    presenter.DrawBlockFraction(0, 0.5F);
    EXPECT_EQ(view.cells[0].color0, (Rgb{128, 128, 255}));
    EXPECT_EQ(view.cells[0].color1, (Rgb{192, 255, 192}));
    EXPECT_FLOAT_EQ(view.cells[0].fraction, 0.5F);
    EXPECT_EQ(view.cells[0].mode, BlockMode::Bar);
}

// ShowCheckStart sets the progress range to the piece count. Each ShowPieceChecked moves the
// position, paints that piece's cell, and writes the checking percentage. ShowCheckComplete then
// switches status, icon and tile to finished, and ShowSeeding renames the finish command.
TEST(PresenterTest, CheckedPiecesAndTheCheckResult) {
    RecordingView view;
    view.SetBlockCount(4);
    TorrentPresenter presenter(view);
    presenter.ShowCheckStart(4);
    presenter.ShowPieceChecked(3, false, 75.0);
    EXPECT_EQ(view.progressRange, 4U);
    EXPECT_EQ(view.progressPosition, 3U);
    EXPECT_EQ(view.cells[3].color0, (Rgb{255, 128, 128}));
    EXPECT_EQ(view.Status(), "Comprobando... (75.00%)");
    presenter.ShowCheckComplete();
    EXPECT_EQ(view.Status(), "Finalizado");
    EXPECT_EQ(view.Icon(), kIconComplete);
    EXPECT_EQ(view.Tile(), kTileComplete);
    presenter.ShowSeeding();
    EXPECT_EQ(view.finishCommandText, "&Finalizar descarga");
}

}  // namespace
}  // namespace zelvora::test
