// The check thread's work on the data files, driven with a recording host on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "core/Lexicon.h"
#include "engine/FakePieceHost.h"
#include "engine/FileCheck.h"
#include "engine/FileSystem.h"
#include "engine/Metainfo.h"
#include "engine/Storage.h"
#include "support/MetainfoWriter.h"
#include "support/TempDir.h"

namespace zelvora::test {
namespace {

// Answers every question as told and records what the check showed.
class RecordingCheckHost final : public FileCheck::Host {
  public:
    bool AskDuringCheck(const std::string& question) override {
        questions.push_back(question);
        return answer;
    }
    void ShowCheckError(const std::string& text) override { errors.push_back(text); }
    void ShowCheckActivity(TorrentActivity activity) override { activities.push_back(activity); }
    void LeaveCheck(const TorrentError& error) override { leftWith.push_back(error); }
    bool CheckStopRequested() const override { return stop; }
    void ShowCheckStarted(uint32_t pieceCount) override { started = pieceCount; }
    void ShowPieceChecked(uint32_t piece, bool good, double percent) override {
        checked.push_back({piece, good});
        percents.push_back(percent);
    }
    void ShowPiecesMissing(uint32_t first, uint32_t last) override {
        missing.push_back({first, last});
    }

    bool answer = true;
    bool stop = false;
    uint32_t started = 0;
    std::vector<std::string> questions, errors;
    std::vector<TorrentActivity> activities;
    std::vector<TorrentError> leftWith;
    std::vector<std::pair<uint32_t, bool>> checked;
    std::vector<double> percents;
    std::vector<std::pair<uint32_t, uint32_t>> missing;
};

// Reserving space fails with one error once told to.
class ReservingFileSystem final : public FileSystem {
  public:
    // Zero passes the call through to the real FileSystem. Any other value is returned as the
    // error without touching the file.
    int Allocate(int descriptor, uint64_t length) override {
        return allocateError != 0 ? allocateError : FileSystem::Allocate(descriptor, length);
    }
    int allocateError = 0;
};

// Used both as the torrent's piece length and as the FakeBook's, so the geometry read from the
// metainfo matches the book's four pieces.
constexpr uint32_t kPiece = 16384;

// Files "a" (20000 bytes) and "sub/b" (30000) in pieces of 16 KiB: four pieces, the second
// shared by both files.
class FileCheckTest : public ::testing::Test {
  protected:
    // Builds the torrent's bytes, reads them back as the engine would, and points storage at the
    // empty temp folder. No data files are written here; tests that need them call WriteData.
    FileCheckTest() {
        source_.name = "set";
        source_.singleFile = false;
        source_.pieceLength = kPiece;
        source_.files = {{{"a"}, MetainfoWriter::PatternData(20000, 1), std::nullopt},
                         {{"sub", "b"}, MetainfoWriter::PatternData(30000, 2), std::nullopt}};
        Lexicon lexicon;
        lexicon.Parse(MetainfoWriter::Build(source_));
        // Any non-empty result from Read fails the fixture.
        EXPECT_EQ(info_.Read(lexicon), "");
        std::vector<TorrentFile> files;
        for (const zelvora::Metainfo::File& file : info_.GetFiles())
            files.push_back({file.path, file.length, file.offset, 0, 0});
        storage_.SetUp(dir_.Folder(), std::move(files), info_.GetGeometry(), false);
    }

    void WriteData() {
        dir_.WriteFile("a", source_.files[0].contents);
        dir_.WriteFile("sub/b", source_.files[1].contents);
    }

    // The check refuses to run on the thread that owns the pieces.
    void CheckOnWorker() {
        // Joining before returning lets the test read host_'s records without racing the worker.
        std::thread worker([this] { check_.CheckAllPieces(); });
        worker.join();
    }

    static uint64_t SizeOf(const std::string& path) {
        struct stat info {};
        // A failed stat also reads as 0, so a missing file and an empty one look alike.
        return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
    }

    test::Metainfo source_;
    TempDir dir_{"zelvora-check"};
    ReservingFileSystem fileSystem_;
    zelvora::Metainfo info_;
    Storage storage_{fileSystem_};
    // 50000 is the two files' 20000 + 30000 bytes, giving pieces 0 to 3.
    FakeBook fake_{50000, kPiece};
    RecordingCheckHost host_;
    // Declared last, because it takes references to the host, storage, book, metainfo and owner
    // declared above it.
    FileCheck check_{host_, storage_, fake_.book, info_, fake_.owner};
};

TEST_F(FileCheckTest, MissingFilesAreCreatedAtFullLengthAndNeedNoHashing) {
    bool checkNeeded = true;
    ASSERT_TRUE(check_.PrepareDataFiles(checkNeeded));
    // Files created at full length leave nothing to hash, so checkNeeded is turned off.
    EXPECT_FALSE(checkNeeded);
    EXPECT_EQ(SizeOf(dir_.Join("a")), 20000u);
    EXPECT_EQ(SizeOf(dir_.Join("sub/b")), 30000u);
    // One Allocating step per created file.
    EXPECT_EQ(host_.activities, (std::vector<TorrentActivity>{TorrentActivity::Allocating,
                                                              TorrentActivity::Allocating}));
    EXPECT_TRUE(host_.leftWith.empty());
    // One inclusive range per file. "a" (bytes 0 to 19999) spans pieces 0 to 1. "sub/b" (20000 to
    // 49999) spans 1 to 3, so piece 1 is named in both.
    EXPECT_EQ(host_.missing, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 3}}));
    for (uint32_t piece = 0; piece < 4; ++piece)
        EXPECT_EQ(fake_.book.GetPieceState(piece), kPieceMissing) << piece;
    EXPECT_GE(storage_.Descriptor(0), 0);
    EXPECT_GE(storage_.Descriptor(1), 0);
    EXPECT_TRUE(host_.questions.empty());
}

TEST_F(FileCheckTest, ExistingDataIsHashedPieceByPiece) {
    WriteData();
    // One byte of the third piece (bytes 32768 to 49151, in "sub/b") goes bad.
    std::string b = source_.files[1].contents;
    // Byte 40000 of the torrent lies 20000 bytes into "sub/b", and 40000 / 16384 puts it in piece
    // 2.
    b[40000 - 20000] ^= 1;
    dir_.WriteFile("sub/b", b);
    bool checkNeeded = false;
    ASSERT_TRUE(check_.PrepareDataFiles(checkNeeded));
    // Files already at full length need hashing instead.
    EXPECT_TRUE(checkNeeded);
    EXPECT_TRUE(host_.missing.empty());
    CheckOnWorker();
    EXPECT_EQ(host_.started, 4u);
    EXPECT_EQ(host_.checked, (std::vector<std::pair<uint32_t, bool>>{
                                 {0, true}, {1, true}, {2, false}, {3, true}}));
    // Each percent is reported before its piece is counted: piece i of 4 gives i * 100 / 4.
    EXPECT_EQ(host_.percents, (std::vector<double>{0.0, 25.0, 50.0, 75.0}));
    // Only Waiting is shown, because no file had to be allocated.
    EXPECT_EQ(host_.activities, (std::vector<TorrentActivity>{TorrentActivity::Waiting}));
    EXPECT_EQ(fake_.book.GetPieceState(1), kPieceComplete);
    EXPECT_EQ(fake_.book.GetPieceState(2), kPieceMissing);
    EXPECT_EQ(fake_.book.CheckInvariants(), "");
}

TEST_F(FileCheckTest, StopEndsTheCheckBetweenPieces) {
    WriteData();
    bool checkNeeded = false;
    ASSERT_TRUE(check_.PrepareDataFiles(checkNeeded));
    // Set before the worker starts, so the check stops before its first piece.
    host_.stop = true;
    CheckOnWorker();
    EXPECT_TRUE(host_.checked.empty());
    EXPECT_EQ(fake_.book.GetPieceState(0), kPieceUnchecked);
}

// `label` names the instance. `answer` is the host's reply. `prepared`, `sizeAfter` and `leftWith`
// are the expected return value, size of "sub/b" and leave errors.
struct WrongSizeCase {
    const char* label;
    bool answer;
    bool prepared;
    uint64_t sizeAfter;
    std::vector<TorrentError> leftWith;
};

class FileCheckWrongSizeTest : public FileCheckTest,
                               public ::testing::WithParamInterface<WrongSizeCase> {};

TEST_P(FileCheckWrongSizeTest, AsksBeforeChangingTheFile) {
    const WrongSizeCase& c = GetParam();
    WriteData();
    // Five bytes, so "sub/b" is short of its 30000.
    dir_.WriteFile("sub/b", "short");
    host_.answer = c.answer;
    bool checkNeeded = false;
    EXPECT_EQ(check_.PrepareDataFiles(checkNeeded), c.prepared);
    ASSERT_EQ(host_.questions.size(), 1u);
    // rfind at position 0 tests that the question starts with this text.
    EXPECT_EQ(host_.questions[0].rfind("sub/b no coincide el tamaño del archivo", 0), 0u)
        << host_.questions[0];
    // Declining leaves the 5 bytes as they are; accepting brings the file to 30000.
    EXPECT_EQ(SizeOf(dir_.Join("sub/b")), c.sizeAfter);
    EXPECT_EQ(host_.leftWith, c.leftWith);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileCheckWrongSizeTest,
    ::testing::Values(
        WrongSizeCase{"declined", false, false, 5, {{TorrentErrorKind::Aborted, "Abortado"}}},
        WrongSizeCase{"accepted", true, true, 30000, {}}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(FileCheckTest, FullDiskIsReportedAsSuchAndStopsThePreparation) {
    // Every Allocate call fails with a full disk.
    fileSystem_.allocateError = ENOSPC;
    bool checkNeeded = true;
    EXPECT_FALSE(check_.PrepareDataFiles(checkNeeded));
    EXPECT_EQ(host_.errors, (std::vector<std::string>{"No hay espacio en disco para alojar 'a'."}));
    // Preparation stops on the first file, "a", so "sub/b" never gets its Allocating step.
    EXPECT_EQ(host_.activities, (std::vector<TorrentActivity>{TorrentActivity::Allocating}));
    EXPECT_EQ(host_.leftWith, (std::vector<TorrentError>{{TorrentErrorKind::Aborted, "Abortado"}}));
    // A full disk is reported as an error, not asked about.
    EXPECT_TRUE(host_.questions.empty());
}

// Only a missing file is created: one that is there but cannot be opened (here a folder in its
// place) ends the preparation with an error naming it as the torrent names it.
TEST_F(FileCheckTest, FileThatCannotBeOpenedEndsThePreparation) {
    dir_.MakeFolder("a");
    bool checkNeeded = true;
    EXPECT_FALSE(check_.PrepareDataFiles(checkNeeded));
    EXPECT_EQ(host_.leftWith, (std::vector<TorrentError>{{TorrentErrorKind::OpenFailed,
                                                          "Error abriendo 'a' para escritura"}}));
    EXPECT_TRUE(host_.questions.empty());
}

TEST_F(FileCheckTest, OtherReservationErrorsAskWhetherToGoOn) {
    // Every Allocate fails, and not for lack of space.
    fileSystem_.allocateError = EIO;
    host_.answer = true;
    bool checkNeeded = true;
    EXPECT_TRUE(check_.PrepareDataFiles(checkNeeded));
    // Every Allocate fails and each failure is asked about in turn, so the two files give two
    // questions. Answering yes to both lets preparation succeed.
    ASSERT_EQ(host_.questions.size(), 2u);
    EXPECT_EQ(host_.questions[0].rfind("Hubo errores mientras se reservaba espacio en disco.\n "
                                       "Error #5 Motivo: '",
                                       0),
              0u)
        << host_.questions[0];
    EXPECT_TRUE(host_.errors.empty());
}

}  // namespace
}  // namespace zelvora::test
