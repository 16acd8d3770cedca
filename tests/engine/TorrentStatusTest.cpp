// The typed state a front end reads: the status snapshot and the events, for the ways a file
// check ends.
#include <gtest/gtest.h>

#include <vector>

#include "engine/TorrentTestFixture.h"

namespace zelvora::test {
namespace {

// Keeps every observer call in arrival order, so the test can read the last mode, the full list of
// stops and the first and last error.
class RecordingObserver : public TorrentObserver {
  public:
    std::vector<TorrentMode> modes;
    std::vector<TorrentError> errors;
    std::vector<StopReason> stops;
    int completions = 0;

    void OnModeChanged(TorrentMode mode) override { modes.push_back(mode); }
    void OnErrorReported(const TorrentError& error) override { errors.push_back(error); }
    void OnStopped(StopReason reason) override { stops.push_back(reason); }
    void OnDownloadComplete() override { ++completions; }
};

// The three disk states prepared before the torrent opens: the full data, a 100-byte file whose
// resize the user refuses, and a folder where the data file should be.
enum class Data { Complete, TooShortAndRefused, PathIsAFolder };

struct EndCase {
    const char* name;
    Data data;
    TorrentMode mode;
    StopReason stop;
    TorrentErrorKind firstError;
    bool complete;
};

class TorrentStatusTest : public TorrentFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TorrentStatusTest, CheckEndsInTheTypedState) {
    const EndCase& c = GetParam();
    // 40000 bytes in pieces of 16384 give three pieces, the last one 7232 bytes long.
    const std::string data = MetainfoWriter::PatternData(40000, 3);
    switch (c.data) {
        case Data::Complete:
            dir_.WriteFile("file.bin", data);
            break;
        case Data::TooShortAndRefused:
            dir_.WriteFile("file.bin", data.substr(0, 100));
            // The session's view answers No to the resize question, so the check stops with
            // Aborted.
            sessionView_.configure = [](RecordingView& view) { view.answerYes = false; };
            break;
        case Data::PathIsAFolder:
            dir_.MakeFolder("file.bin");
            break;
    }
    Torrent* torrent = Open(WriteTorrent(SingleFile("file.bin", data, 16384)));
    ASSERT_NE(torrent, nullptr);
    RecordingObserver observer;
    // The observer is attached after Open. The mode events checked below are therefore ones raised
    // after this point, by the check workers.
    torrent->SetObserver(&observer);
    ASSERT_TRUE(WaitForWorkers(*torrent));

    const TorrentStatus status = torrent->Status();
    EXPECT_EQ(status.mode, c.mode);
    ASSERT_FALSE(observer.modes.empty());
    EXPECT_EQ(observer.modes.back(), c.mode);
    EXPECT_EQ(status.stopReason, c.stop);
    // Without a stop reason OnStopped must never fire; with one it fires exactly once.
    EXPECT_EQ(observer.stops,
              c.stop == StopReason::None ? std::vector<StopReason>{} : std::vector{c.stop});
    ASSERT_FALSE(observer.errors.empty());
    // In the complete case the first error is the failed tracker announce, yet the mode stays
    // Finished.
    EXPECT_EQ(observer.errors.front().kind, c.firstError);
    // The snapshot's lastError always matches the last error the observer received.
    EXPECT_EQ(status.lastError, observer.errors.back());
    EXPECT_EQ(observer.completions, c.complete ? 1 : 0);
    EXPECT_EQ(status.bytesTotal, 40000U);
    EXPECT_EQ(status.bytesDone, c.complete ? 40000U : 0U);
    if (c.stop != StopReason::None) {
        // What the row shows is the error's own text.
        EXPECT_EQ(status.activity, TorrentActivity::Failed);
        EXPECT_EQ(View().Status(), status.lastError.text);
    }
    // The observer is a local, so it is detached before it goes out of scope.
    torrent->SetObserver(nullptr);
}

// A dead tracker: the complete torrent reports the failed announce and goes on seeding.
INSTANTIATE_TEST_SUITE_P(
    Ends, TorrentStatusTest,
    ::testing::Values(EndCase{"Complete", Data::Complete, TorrentMode::Finished, StopReason::None,
                              TorrentErrorKind::TrackerFailed, true},
                      EndCase{"ResizeRefused", Data::TooShortAndRefused, TorrentMode::Checking,
                              StopReason::Aborted, TorrentErrorKind::Aborted, false},
                      EndCase{"DataFileCannotBeOpened", Data::PathIsAFolder, TorrentMode::Checking,
                              StopReason::OpenFailed, TorrentErrorKind::OpenFailed, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace zelvora::test
