/*
 * Tests the startup check of a torrent's data files against a local tracker: each piece is hashed,
 * marked complete or missing and coloured in the view, and the outcome sets the torrent mode and
 * the first announce. The tests show that checks in different torrents and processes take turns
 * through the kCheckFiles named lock, and a torrent waits in WaitingToCheck while another holder
 * has it. Each test writes data into dir_ and opens a torrent through the fixture. It then runs
 * the event loop with WaitForWorkers or ProcessEventsUntil before reading the mode, the view's
 * status history and the announces the tracker recorded. The removal tests destroy a torrent at
 * each stage of its check, then confirm that the lock is free and that the data files are
 * unchanged.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/Sha1.h"
#include "engine/NamedLock.h"
#include "engine/TorrentTestFixture.h"
#include "support/MiniHttpServer.h"

extern char** environ;

namespace zelvora::test {
namespace {

using namespace std::chrono_literals;

// Cell colours these tests expect for a piece that verified (kGood) and for one that did not
// (kBad); they are compared against each cell's color0.
constexpr Rgb kGood{192, 255, 192};
constexpr Rgb kBad{255, 128, 128};

// Checks against a tracker that accepts every announce and names no peer.
class CheckTest : public TorrentFixture {
  protected:
    // The tracker starts with the fixture and gives the same fixed bencoded reply to every
    // request. WithTracker points each written metainfo at its Url, so every announce a test makes
    // is recorded here.
    CheckTest()
        : tracker_([](const MiniHttpServer::Request&) {
              return MiniHttpServer::Bencoded("d8:intervali1800e5:peerslee");
          }) {}

    // Takes the metainfo by value, so only the copy gets the local announce URL before it is
    // written to file.
    std::string WithTracker(Metainfo metainfo, const std::string& file = "t.torrent") {
        metainfo.announce = tracker_.Url();
        return WriteTorrent(metainfo, file);
    }

    // Exact match anywhere in the history, so a status that was later replaced still counts.
    static bool Shown(const RecordingView& view, const std::string& status) {
        return std::find(view.statusHistory.begin(), view.statusHistory.end(), status) !=
               view.statusHistory.end();
    }
    // rfind with position 0 acts as a prefix test. The check texts are kept in the order they were
    // shown.
    static std::vector<std::string> CheckTexts(const RecordingView& view) {
        std::vector<std::string> texts;
        for (const std::string& status : view.statusHistory) {
            if (status.rfind("Comprobando", 0) == 0)
                texts.push_back(status);
        }
        return texts;
    }

    MiniHttpServer tracker_;
};

// 4*16384-100 = 65436 bytes split into 16384-byte pieces gives four pieces, the last one 16284
// bytes long. The check shows one text per piece with the share already done, so it shows 0, 25,
// 50 and 75 percent and never shows 100.
TEST_F(CheckTest, CompleteDataEndsFinishedAndAnnouncesWithoutEvent) {
    const std::string data = MetainfoWriter::PatternData(4 * 16384 - 100, 21);
    dir_.WriteFile("full.bin", data);
    Torrent* torrent = Open(WithTracker(SingleFile("full.bin", data, 16384)));
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(WaitForWorkers(*torrent));
    RecordingView& view = View();

    EXPECT_EQ(torrent->GetMode(), TorrentMode::Finished);
    EXPECT_EQ(torrent->CountIncompletePieces(), 0u);
    EXPECT_EQ(CheckTexts(view),
              (std::vector<std::string>{"Comprobando... (0.00%)", "Comprobando... (25.00%)",
                                        "Comprobando... (50.00%)", "Comprobando... (75.00%)"}));
    EXPECT_EQ(view.statusHistory.front(), "Esperando...");
    EXPECT_EQ(view.Status(), "Finalizado");
    EXPECT_EQ(view.Icon(), kIconComplete);
    EXPECT_EQ(view.Tile(), kTileComplete);
    EXPECT_TRUE(view.animationStarted);
    EXPECT_EQ(view.finishCommandText, "&Finalizar descarga");
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(view.cells[i].color0, kGood) << i;

    // A torrent that is complete from the start announces once, with left=0 and no event
    // parameter.
    ASSERT_EQ(tracker_.Announces().size(), 1u);
    const std::string target = tracker_.Announces()[0].target;
    EXPECT_NE(target.find("&left=0"), std::string::npos) << target;
    EXPECT_EQ(target.find("event="), std::string::npos) << target;
    EXPECT_TRUE(torrent->AcceptsPeers());
}

// Two 40000-byte files, but only "a" is written. The check still walks all 80000 bytes, which is
// five pieces, so the missing file does not shorten it.
TEST_F(CheckTest, OnlyTheFirstFilePresentChecksEverythingAndKeepsWhatIsGood) {
    const std::string a = MetainfoWriter::PatternData(40000, 22);
    const std::string b = MetainfoWriter::PatternData(40000, 23);
    dir_.WriteFile("set/a", a);
    Torrent* torrent = Open(WithTracker(MultiFile({File({"a"}, a), File({"b"}, b)}, 16384)));
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(WaitForWorkers(*torrent));
    RecordingView& view = View();

    // Pieces 0 and 1 lie in "a", piece 2 spans both files, 3 and 4 lie in "b".
    std::vector<uint8_t> expected = {kPieceComplete, kPieceComplete, kPieceMissing, kPieceMissing,
                                     kPieceMissing};
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(torrent->Pieces().GetPieceState(i), expected[i]) << i;
        EXPECT_EQ(view.cells[i].color0, expected[i] == kPieceComplete ? kGood : kBad) << i;
    }
    EXPECT_EQ(CheckTexts(view).size(), 5u);
    // Pieces 0 and 1 are good, which is 32768 bytes, so 80000-32768 = 47232 bytes are left. The
    // same number appears in the announce, and 32768/80000 gives the 40.96% status.
    EXPECT_EQ(torrent->GetBytesLeft(), 80000u - 32768u);

    ASSERT_EQ(tracker_.Announces().size(), 1u);
    const std::string target = tracker_.Announces()[0].target;
    EXPECT_NE(target.find("&left=47232"), std::string::npos) << target;
    EXPECT_NE(target.find("&event=started"), std::string::npos) << target;
    EXPECT_EQ(torrent->GetMode(), TorrentMode::Running);
    EXPECT_TRUE(Shown(view, "Conectado al Tracker..."));
    EXPECT_TRUE(Shown(view, "Conectando a usuarios..."));
    EXPECT_EQ(view.Status(), "Bajando... (40.96%)");
    EXPECT_EQ(view.Icon(), kIconProblem);  // missing pieces that no peer has
    EXPECT_EQ(view.Tile(), kTileProblem);
}

TEST_F(CheckTest, DamagedPieceBecomesMissing) {
    const std::string data = MetainfoWriter::PatternData(3 * 16384, 24);
    std::string damaged = data;
    // Byte 16384+77 = 16461 lies in piece 1 (bytes 16384 to 32767), so only that piece fails its
    // hash.
    damaged[16384 + 77] ^= 0x01;
    dir_.WriteFile("d.bin", damaged);
    Torrent* torrent = Open(WithTracker(SingleFile("d.bin", data, 16384)));
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(WaitForWorkers(*torrent));
    EXPECT_EQ(torrent->Pieces().GetPieceState(0), kPieceComplete);
    EXPECT_EQ(torrent->Pieces().GetPieceState(1), kPieceMissing);
    EXPECT_EQ(torrent->Pieces().GetPieceState(2), kPieceComplete);
    EXPECT_EQ(View().cells[1].color0, kBad);
    EXPECT_EQ(torrent->GetMode(), TorrentMode::Running);
}

// No data file is written, so both pieces check as missing. Expected announces in order:
// event=started after the check, none for the first FindMorePeers, completed with left=0 after
// OnDownloadComplete, then none again.
TEST_F(CheckTest, LaterAnnouncesCarryNoStartAndOneCompletion) {
    const std::string data = MetainfoWriter::PatternData(2 * 16384, 25);
    Torrent* torrent = Open(WithTracker(SingleFile("c.bin", data, 16384)));
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(WaitForWorkers(*torrent));
    ASSERT_EQ(torrent->GetMode(), TorrentMode::Running);

    torrent->FindMorePeers();
    ASSERT_TRUE(WaitForWorkers(*torrent));
    // Writes the whole 32768 bytes at piece 0, offset 0. Each piece is then verified and marked
    // complete by hand before OnDownloadComplete switches the torrent to Finished.
    torrent->WriteData(reinterpret_cast<const uint8_t*>(data.data()), 0, 0, 32768);
    for (uint32_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(torrent->VerifyPiece(i));
        torrent->Pieces().SetPieceState(i, kPieceComplete);
    }
    torrent->OnDownloadComplete();
    EXPECT_EQ(torrent->GetMode(), TorrentMode::Finished);
    torrent->FindMorePeers();
    ASSERT_TRUE(WaitForWorkers(*torrent));
    torrent->FindMorePeers();
    ASSERT_TRUE(WaitForWorkers(*torrent));

    std::vector<MiniHttpServer::Request> requests = tracker_.Announces();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_NE(requests[0].target.find("&event=started"), std::string::npos);
    EXPECT_EQ(requests[1].target.find("event="), std::string::npos) << requests[1].target;
    EXPECT_NE(requests[1].target.find("&left=32768"), std::string::npos);
    EXPECT_NE(requests[2].target.find("&left=0&event=completed"), std::string::npos)
        << requests[2].target;
    EXPECT_EQ(requests[3].target.find("event="), std::string::npos) << requests[3].target;
    EXPECT_EQ(View().Status(), "Finalizado");
}

TEST_F(CheckTest, WaitsForTheLockHeldInThisProcess) {
    // This lock is held by the test's own thread, so the torrent's check must wait even inside the
    // same process.
    NamedLock held(NamedLock::kCheckFiles);
    ASSERT_TRUE(held.TryAcquire());
    ASSERT_TRUE(held.IsHeld());
    const std::string data = MetainfoWriter::PatternData(20000, 26);
    dir_.WriteFile("w.bin", data);
    Torrent* torrent = Open(WithTracker(SingleFile("w.bin", data, 16384)));
    ASSERT_NE(torrent, nullptr);

    // 300 ms of event processing while the lock is held. The torrent stays in WaitingToCheck, and
    // no check text appears.
    ProcessEventsFor(300ms);
    EXPECT_EQ(torrent->GetMode(), TorrentMode::WaitingToCheck);
    EXPECT_EQ(View().Status(), "Esperando...");
    EXPECT_TRUE(CheckTexts(View()).empty());

    // Once the lock is released, the waiting check runs; the 20000 bytes are written in full, so
    // the torrent ends Finished.
    held.Release();
    ASSERT_TRUE(WaitForWorkers(*torrent));
    EXPECT_EQ(torrent->GetMode(), TorrentMode::Finished);
}

// Another process holds the lock: flock(1) keeps it while its command runs, and its command
// (cat) runs until we close its input.
TEST_F(CheckTest, WaitsForTheLockHeldByAnotherProcess) {
    NamedLock probe(NamedLock::kCheckFiles);
    // The first acquire creates the folder and the lock file, so flock gets a path that exists.
    // The probe is released at once so the child can take the lock.
    ASSERT_TRUE(probe.TryAcquire());  // makes the folder and the lock file
    probe.Release();
    ASSERT_FALSE(probe.FilePath().empty());

    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    // The child closes its copy of the write end. Otherwise cat would hold a writer itself and
    // never see end of input when the test closes input[1].
    posix_spawn_file_actions_addclose(&actions, input[1]);
    std::string lockFile = probe.FilePath();
    std::vector<char*> argv = {const_cast<char*>("flock"), const_cast<char*>("-x"), lockFile.data(),
                               const_cast<char*>("cat"), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawnp(&child, "flock", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    // Polls until the probe can no longer acquire, which means the child has the lock. Each
    // successful probe is released at once so that it does not block the child.
    ASSERT_TRUE(ProcessEventsUntil([&probe] {
        if (!probe.TryAcquire())
            return true;
        probe.Release();
        return false;
    }));

    const std::string data = MetainfoWriter::PatternData(20000, 27);
    dir_.WriteFile("p.bin", data);
    Torrent* torrent = Open(WithTracker(SingleFile("p.bin", data, 16384)));
    ASSERT_NE(torrent, nullptr);
    ProcessEventsFor(300ms);
    EXPECT_EQ(torrent->GetMode(), TorrentMode::WaitingToCheck);
    EXPECT_EQ(View().Status(), "Esperando...");

    ::close(input[1]);  // cat ends, flock releases the lock and exits
    int status = 0;
    // Reaps the child. An exit status of 0 shows that cat and flock ended normally after the input
    // closed.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(WaitForWorkers(*torrent));
    EXPECT_EQ(torrent->GetMode(), TorrentMode::Finished);
}

TEST_F(CheckTest, TwoTorrentsCheckOneAfterTheOther) {
    // Enough pieces that the first check takes a while (at least 1 ms a piece).
    const std::string big = MetainfoWriter::PatternData(400 * 16384, 28);
    const std::string small = MetainfoWriter::PatternData(3 * 16384, 29);
    dir_.WriteFile("big.bin", big);
    dir_.WriteFile("small.bin", small);
    // The test waits for the first torrent to reach Checking before it opens the second, so the
    // second always finds the lock taken.
    Torrent* first = Open(WithTracker(SingleFile("big.bin", big, 16384), "big.torrent"));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(ProcessEventsUntil([first] { return first->GetMode() == TorrentMode::Checking; }));
    Torrent* second = Open(WithTracker(SingleFile("small.bin", small, 16384), "small.torrent"));
    ASSERT_NE(second, nullptr);
    RecordingView& secondView = View();

    bool sawSecondWaiting = false;
    bool overlapped = false;
    // Sampled on each event-loop pass: overlapped records both torrents checking at once, and
    // sawSecondWaiting records the second one waiting during the first one's check. The loop ends
    // once neither torrent has workers.
    ASSERT_TRUE(ProcessEventsUntil([&] {
        const bool firstChecking = first->GetMode() == TorrentMode::Checking;
        const TorrentMode secondMode = second->GetMode();
        overlapped = overlapped || (firstChecking && secondMode == TorrentMode::Checking);
        sawSecondWaiting =
            sawSecondWaiting || (firstChecking && secondMode == TorrentMode::WaitingToCheck);
        return !first->HasRunningWorkers() && !second->HasRunningWorkers();
    }));
    // One more event-loop pass with no wait before the final modes and history are read.
    ProcessEventsFor(0ms);
    EXPECT_TRUE(sawSecondWaiting);
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(secondView.statusHistory.front(), "Esperando...");
    EXPECT_EQ(first->GetMode(), TorrentMode::Finished);
    EXPECT_EQ(second->GetMode(), TorrentMode::Finished);
}

// Removing a torrent whatever its check thread is doing: the thread is stopped and joined,
// the lock is free afterwards, and no data file is deleted or cut.
class RemovalDuringCheckTest : public CheckTest {
  protected:
    // The session destroys the torrent on its next event-loop pass, so Torrents() is empty only
    // after ProcessEventsFor(0ms).
    void Remove(Torrent* torrent) {
        session_->RemoveTorrent(torrent);
        ProcessEventsFor(0ms);  // the session destroys it from the event loop
        EXPECT_TRUE(session_->Torrents().empty());
    }
    // A fresh lock on the same name. The probe's destructor releases it, so this helper never
    // leaves the lock held after it returns.
    static bool LockIsFree() {
        NamedLock probe(NamedLock::kCheckFiles);
        return probe.TryAcquire() && probe.IsHeld();
    }
};

TEST_F(RemovalDuringCheckTest, WhileWaitingForTheLock) {
    NamedLock held(NamedLock::kCheckFiles);
    ASSERT_TRUE(held.TryAcquire());
    const std::string data = MetainfoWriter::PatternData(20000, 30);
    dir_.WriteFile("x.bin", data);
    Torrent* torrent = Open(WithTracker(SingleFile("x.bin", data, 16384)));
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(ProcessEventsUntil(
        [torrent] { return torrent->GetMode() == TorrentMode::WaitingToCheck; }));
    // The torrent is removed while it waits behind the test's lock. Its file must be untouched,
    // and once the test releases, nothing else may be holding the lock.
    Remove(torrent);
    EXPECT_EQ(dir_.ReadFile("x.bin"), data);
    held.Release();
    EXPECT_TRUE(LockIsFree());
    // No check ran, so no announce was ever sent.
    EXPECT_TRUE(tracker_.Requests().empty());
}

TEST_F(RemovalDuringCheckTest, WhileHashingALargeFile) {
    const int64_t pieceLength = 1 << 20;
    // 2 GiB / 1 MiB = 2048 pieces. ftruncate makes the file read as zeros, and every hash is that
    // of one MiB of zeros, so a finished check would find every piece good.
    const int64_t length = int64_t{2} << 30;  // sparse: 2048 pieces of zeros
    std::string zeros(static_cast<std::size_t>(pieceLength), '\0');
    Sha1Hash zeroHash = Sha1Of(zeros.data(), zeros.size());
    std::string hashes;
    for (int64_t i = 0; i < length / pieceLength; ++i)
        hashes.append(zeroHash.begin(), zeroHash.end());
    // The metainfo is built from empty content, then given the real length and the full hash list.
    Metainfo metainfo = SingleFile("sparse.bin", "", pieceLength);
    metainfo.files[0].length = length;
    metainfo.piecesOverride = hashes;
    const std::string file = dir_.Join("sparse.bin");
    int descriptor = ::open(file.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(descriptor, 0);
    // Extends the file to its full length without writing any data.
    ASSERT_EQ(::ftruncate(descriptor, length), 0);
    ::close(descriptor);

    Torrent* torrent = Open(WithTracker(metainfo));
    ASSERT_NE(torrent, nullptr);
    // The first check text shows that hashing has begun. HasRunningWorkers confirms the removal
    // lands in the middle of hashing.
    ASSERT_TRUE(ProcessEventsUntil([this] { return !CheckTexts(View()).empty(); }));
    ASSERT_TRUE(torrent->HasRunningWorkers());
    Remove(torrent);
    EXPECT_TRUE(LockIsFree());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // Same size after removal: the file was neither cut nor deleted.
    EXPECT_EQ(info.st_size, length);
    EXPECT_TRUE(tracker_.Requests().empty());
}

TEST_F(RemovalDuringCheckTest, WhileAQuestionIsUnanswered) {
    const std::string data = MetainfoWriter::PatternData(50000, 31);
    // Only the first 10000 of 50000 bytes are written, which leads the check thread to post its
    // question.
    dir_.WriteFile("q.bin", data.substr(0, 10000));
    Torrent* torrent = Open(WithTracker(SingleFile("q.bin", data, 16384)));
    ASSERT_NE(torrent, nullptr);
    // Without running the event loop, the question the check thread posts is never shown: the
    // thread waits for an answer while it holds the lock.
    NamedLock probe(NamedLock::kCheckFiles);
    // Tries up to 2000 times, 1 ms apart, until TryAcquire fails, that is, until the check thread
    // has taken the lock. Each successful probe is released at once.
    for (int i = 0; i < 2000 && probe.TryAcquire(); ++i) {
        probe.Release();
        std::this_thread::sleep_for(1ms);
    }
    // Confirms the loop ended because the lock was taken, not because it ran out of tries.
    ASSERT_FALSE(probe.IsHeld());
    std::this_thread::sleep_for(100ms);
    session_.reset();  // destroys the torrent without ever showing the question
    EXPECT_TRUE(View().questions.empty());
    EXPECT_TRUE(LockIsFree());
    // Still 10000 bytes: the unanswered question did not lead to the file being written or
    // extended.
    EXPECT_EQ(dir_.ReadFile("q.bin"), data.substr(0, 10000));
}

}  // namespace
}  // namespace zelvora::test
