/*
 * Checks how a torrent maps piece offsets onto its files and prepares those files on disk: reads
 * and writes across file boundaries, space reservation with a sparse fallback, the resize
 * question, failure reports, read-only seeding, block write order against the piece check, and
 * offsets past 4 GiB. Torrents come from the fixture's WriteTorrent and Open, or are built
 * directly on a local RecordingView, which records errors, questions, status texts and cells.
 * FailingFileSystem and NoReservationFileSystem replace the torrent's file system through
 * SetFileSystem to force errors or to count calls. SetFileSystem must come before Load for the
 * file preparation to go through the replacement.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/Sha1.h"
#include "engine/FileSystem.h"
#include "engine/TorrentTestFixture.h"

namespace zelvora::test {
namespace {

namespace fs = std::filesystem;

using StorageTest = TorrentFixture;

// Descriptors open in this process, to show that no path of the storage code leaks one.
std::size_t OpenDescriptorCount() {
    // Counts the entries of the Linux /proc/self/fd folder. The iterator's own descriptor appears
    // in both counts, so a before and after comparison stays even.
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

uint64_t FileSize(const std::string& path) {
    struct stat info {};
    // A failed stat gives 0, so a missing file reads the same as an empty one; callers check
    // existence separately.
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// Fails every length change with one error, as a full disk or a failing device would.
class FailingFileSystem : public FileSystem {
  public:
    // Allocate and SetLength both return the stored error code; reads and writes stay those of the
    // base FileSystem.
    explicit FailingFileSystem(int error) : error_(error) {}
    int Allocate(int, uint64_t) override { return error_; }
    int SetLength(int, uint64_t) override { return error_; }

  private:
    int error_;
};

// A file system that cannot reserve space (as some network and FUSE file systems), and counts
// what the torrent asks of it.
class NoReservationFileSystem : public FileSystem {
  public:
    // Returns EOPNOTSUPP to say space cannot be reserved, and counts the attempt.
    int Allocate(int, uint64_t) override {
        ++allocations;
        return EOPNOTSUPP;
    }
    // Passes through to the base class, so the file really gets its length even though no space
    // was reserved.
    int SetLength(int descriptor, uint64_t length) override {
        ++lengthChanges;
        return FileSystem::SetLength(descriptor, length);
    }
    // Counted so a test can show that the file was extended without writing any data.
    ssize_t WriteAt(int descriptor, const uint8_t* buffer, std::size_t count,
                    uint64_t position) override {
        ++writes;
        return FileSystem::WriteAt(descriptor, buffer, count, position);
    }

    int allocations = 0;
    int lengthChanges = 0;
    int writes = 0;
};

uint64_t AllocatedBytes(const std::string& path) {
    struct stat info {};
    // st_blocks counts 512-byte units of space actually allocated. A sparse file shows fewer bytes
    // here than its length.
    return ::stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_blocks) * 512 : 0;
}

std::string Bytes(const uint8_t* data, std::size_t size) {
    // Wraps raw bytes in a string so buffers compare directly with the expected data.
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Files of 5, 0 and 40000 bytes in 32768-byte pieces make 40005 bytes and two pieces. Piece 0 is
// all of "a" plus the first 32763 bytes of "c", and piece 1 is the remaining 7237 bytes of "c".
TEST_F(StorageTest, ReadsAndWritesCrossFileBoundariesAndSkipEmptyFiles) {
    const std::string first = MetainfoWriter::PatternData(5, 1);
    const std::string third = MetainfoWriter::PatternData(40000, 2);
    // The last byte on disk is wrong, so the torrent stays incomplete and its files writable.
    std::string thirdOnDisk = third;
    thirdOnDisk.back() = static_cast<char>(~thirdOnDisk.back());
    dir_.WriteFile("set/a", first);
    dir_.WriteFile("set/b", "");
    dir_.WriteFile("set/c", thirdOnDisk);
    Torrent* torrent = Open(
        WriteTorrent(MultiFile({File({"a"}, first), File({"b"}, ""), File({"c"}, third)}, 32768)));
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(WaitForWorkers(*torrent));
    ASSERT_EQ(torrent->Pieces().GetPieceState(0), kPieceComplete);
    ASSERT_EQ(torrent->Pieces().GetPieceState(1), kPieceMissing);

    std::vector<uint8_t> buffer(32768);
    // A read from the start of piece 0 crosses from "a" straight into "c", and the empty "b"
    // contributes nothing.
    torrent->ReadData(buffer.data(), 0, 0, 32768);
    EXPECT_TRUE(Bytes(buffer.data(), 32768) == first + third.substr(0, 32763));

    // The short last piece: 40005 - 32768 bytes, all from the third file.
    std::vector<uint8_t> tail(7237, 0xEE);
    torrent->ReadData(tail.data(), 1, 0, 7237);
    EXPECT_TRUE(Bytes(tail.data(), tail.size()) == thirdOnDisk.substr(32763));

    // A write that ends exactly at the end of the first file leaves the third untouched.
    const std::string five = "VWXYZ";
    torrent->WriteData(reinterpret_cast<const uint8_t*>(five.data()), 0, 0, 5);
    EXPECT_EQ(dir_.ReadFile("set/a"), five);
    EXPECT_TRUE(dir_.ReadFile("set/c") == thirdOnDisk);

    // One write across the boundary: 2 bytes into the first file, the rest into the third.
    const std::string across = "0123456789";
    // Ten bytes at offset 3 of piece 0 fill bytes 3 and 4 of "a" with "01". The other eight land
    // at the start of "c", since "b" is empty.
    torrent->WriteData(reinterpret_cast<const uint8_t*>(across.data()), 0, 3, 10);
    EXPECT_EQ(dir_.ReadFile("set/a"), "VWX01");
    EXPECT_TRUE(dir_.ReadFile("set/c") == "23456789" + thirdOnDisk.substr(8));
    EXPECT_EQ(dir_.ReadFile("set/b"), "");
    // Writing inside "c" leaves its length at 40000.
    EXPECT_EQ(FileSize(dir_.Join("set/c")), 40000u);

    // Repairing the damaged piece through the torrent makes it verify.
    torrent->WriteData(reinterpret_cast<const uint8_t*>(third.data()) + 32763, 1, 0, 7237);
    EXPECT_TRUE(torrent->VerifyPiece(1));
}

// New files take their space on disk when they are prepared, so that a disk too small shows
// then and not as failed writes halfway through the download; where the file system cannot
// reserve, the file is extended sparsely, and never by writing zeros.
TEST_F(StorageTest, NewFilesReserveTheirSpaceOrFallBackToSparse) {
    // 3 MiB in pieces of 256 KiB. The content is empty and the length is set afterwards, so
    // nothing exists on disk and the file must be prepared new.
    constexpr int64_t kLength = 3 << 20;
    for (const bool canReserve : {true, false}) {
        SCOPED_TRACE(canReserve ? "reserving file system" : "file system without reservation");
        const std::string name = canReserve ? "reserved.bin" : "sparse.bin";
        Metainfo metainfo = SingleFile(name, "", 1 << 18);
        metainfo.files[0].length = kLength;
        const std::string path = WriteTorrent(metainfo, name + ".torrent");
        NoReservationFileSystem limited;
        RecordingView view;
        Torrent torrent(*session_, view);
        // Set before Load, so that preparing the file goes through the counting file system.
        if (!canReserve)
            torrent.SetFileSystem(limited);
        ASSERT_TRUE(torrent.Load(path, false, false));
        ASSERT_TRUE(WaitForWorkers(torrent));
        EXPECT_TRUE(view.errors.empty());
        EXPECT_TRUE(view.questions.empty());
        EXPECT_EQ(FileSize(dir_.Join(name)), static_cast<uint64_t>(kLength));
        EXPECT_EQ(torrent.Pieces().GetPieceState(0), kPieceMissing);
        if (canReserve) {
            EXPECT_GE(AllocatedBytes(dir_.Join(name)), static_cast<uint64_t>(kLength));
        } else {
            // One reservation attempt, then one length change and no writes: the file reaches its
            // length sparsely, with less space allocated than its size.
            EXPECT_EQ(limited.allocations, 1);
            EXPECT_EQ(limited.lengthChanges, 1);
            EXPECT_EQ(limited.writes, 0);
            EXPECT_LT(AllocatedBytes(dir_.Join(name)), static_cast<uint64_t>(kLength));
        }
    }
}

struct ResizeCase {
    const char* label = "";
    bool multiFile = false;
    bool yes = false;
};

class ResizeTest : public TorrentFixture, public ::testing::WithParamInterface<ResizeCase> {};

// An existing file of the wrong size: the user decides whether it may be resized.
TEST_P(ResizeTest, AsksAndResizesOnlyOnYes) {
    // 50000 bytes in 16384-byte pieces give four pieces, but only the first 20000 bytes are on
    // disk.
    const ResizeCase& c = GetParam();
    const std::string data = MetainfoWriter::PatternData(50000, 7);
    const std::string shorter = data.substr(0, 20000);
    Metainfo metainfo = SingleFile("file.bin", data, 16384);
    if (c.multiFile)
        metainfo = MultiFile({File({"d", "file.bin"}, data)}, 16384);
    const std::string relative = c.multiFile ? "set/d/file.bin" : "file.bin";
    dir_.WriteFile(relative, shorter);
    // The hook sets the answer on the view the session creates for the torrent, before the
    // question is asked; c is captured by reference and outlives Open.
    sessionView_.configure = [&c](RecordingView& view) { view.answerYes = c.yes; };

    Torrent* torrent = Open(WriteTorrent(metainfo));
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(WaitForWorkers(*torrent));
    RecordingView& view = View();
    // The question names the path inside the torrent, without the "set" folder the files are
    // stored under.
    const std::string shown = c.multiFile ? "d/file.bin" : "file.bin";
    ASSERT_EQ(view.questions.size(), 1u);
    EXPECT_EQ(view.questions[0],
              shown +
                  " no coincide el tamaño del archivo especificado en el torrent.\nSi continúas "
                  "cambiarás el tamaño del archivo.\nSi el nuevo archivo es más pequeño es "
                  "probable que se pierdan datos. ¿Quieres continuar?");
    if (c.yes) {
        EXPECT_EQ(FileSize(dir_.Join(relative)), 50000u);
        EXPECT_EQ(dir_.ReadFile(relative).substr(0, 20000), shorter);
        // After the resize, bytes 0 to 20000 keep their data. Piece 0 (0 to 16384) verifies, but
        // piece 1 (16384 to 32768) lies past the kept bytes.
        EXPECT_EQ(torrent->Pieces().GetPieceState(0), kPieceComplete);
        EXPECT_EQ(torrent->Pieces().GetPieceState(1), kPieceMissing);  // half of it was cut off
        EXPECT_EQ(torrent->Pieces().GetPieceState(3), kPieceMissing);
        EXPECT_NE(view.Status(), "Abortado");
        EXPECT_TRUE(torrent->AcceptsPeers());
    } else {
        // A No leaves the file as it was and aborts the check. The torrent stays in Checking,
        // accepts no peers and leaves piece 0 unchecked.
        EXPECT_EQ(dir_.ReadFile(relative), shorter);
        EXPECT_EQ(view.Status(), "Abortado");
        EXPECT_EQ(torrent->GetMode(), TorrentMode::Checking);
        EXPECT_FALSE(torrent->AcceptsPeers());
        EXPECT_EQ(torrent->Pieces().GetPieceState(0), kPieceUnchecked);
        // With nothing open, reads transfer nothing and the buffer keeps its contents.
        std::vector<uint8_t> buffer(16384, 0xAB);
        torrent->ReadData(buffer.data(), 0, 0, 16384);
        EXPECT_EQ(buffer, std::vector<uint8_t>(16384, 0xAB));
        EXPECT_FALSE(torrent->VerifyPiece(0));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, ResizeTest,
                         ::testing::Values(ResizeCase{"single_yes", false, true},
                                           ResizeCase{"single_no", false, false},
                                           ResizeCase{"multi_yes", true, true},
                                           ResizeCase{"multi_no", true, false}),
                         [](const auto& test) { return std::string(test.param.label); });

TEST_F(StorageTest, MissingFilesAreCreatedAtFullLengthWithoutACheck) {
    // The torrent names two files, neither of which exists. They total 3 MiB in 1 MiB pieces,
    // which gives three pieces.
    Torrent* torrent = Open(WriteTorrent(
        MultiFile({File({"empty"}, ""), File({"sub", "big"}, "", int64_t{3} << 20)}, 1 << 20)));
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(WaitForWorkers(*torrent));
    RecordingView& view = View();
    EXPECT_TRUE(dir_.Exists("set/empty"));
    EXPECT_EQ(FileSize(dir_.Join("set/empty")), 0u);
    EXPECT_EQ(FileSize(dir_.Join("set/sub/big")), uint64_t{3} << 20);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(torrent->Pieces().GetPieceState(i), kPieceMissing) << i;
        EXPECT_EQ(view.cells[i].color0, (Rgb{255, 128, 128})) << i;
    }
    // The files are allocated ("Alojando...") but never checked: new files hold no data, so their
    // pieces are marked missing without hashing.
    EXPECT_NE(std::find(view.statusHistory.begin(), view.statusHistory.end(), "Alojando..."),
              view.statusHistory.end());
    for (const std::string& status : view.statusHistory) {
        // rfind with position 0 matches only at the start, so this catches any status beginning
        // with "Comprobando".
        EXPECT_EQ(status.rfind("Comprobando", 0), std::string::npos) << status;
    }
    // Every byte is still to be fetched, and the empty file adds nothing.
    EXPECT_EQ(torrent->GetBytesLeft(), uint64_t{3} << 20);
}

TEST_F(StorageTest, AllocatingAnEmptyFileMarksNoPiece) {
    const std::string data = MetainfoWriter::PatternData(30000, 3);
    dir_.WriteFile("x.bin", data);
    Torrent* torrent = Open(WriteTorrent(SingleFile("x.bin", data, 16384)));
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(WaitForWorkers(*torrent));
    ASSERT_EQ(torrent->CountIncompletePieces(), 0u);

    // A zero length creates the file but marks no piece as incomplete, so the finished torrent
    // stays complete.
    EXPECT_TRUE(torrent->AllocateFile("extra/zero", 0, 16384));
    EXPECT_EQ(FileSize(dir_.Join("extra/zero")), 0u);
    // Checked apart from the size, since FileSize also returns 0 for a file that does not exist.
    EXPECT_TRUE(dir_.Exists("extra/zero"));
    EXPECT_EQ(torrent->CountIncompletePieces(), 0u);
}

struct FailureCase {
    const char* label = "";
    int error = 0;
    bool multiFile = false;
    bool yes = false;
    // Whether the failure should be asked about (a question) rather than just reported (an error).
    bool expectQuestion = false;
};

class AllocationFailureTest : public TorrentFixture,
                              public ::testing::WithParamInterface<FailureCase> {};

// A 1 MiB file in 256 KiB pieces, on a file system whose every length change fails with the case's
// error.
TEST_P(AllocationFailureTest, ReportsAndClosesEverything) {
    const FailureCase& c = GetParam();
    FailingFileSystem failing(c.error);
    Metainfo metainfo = SingleFile("big.bin", "", 1 << 18);
    if (c.multiFile)
        metainfo = MultiFile({File({"d", "big.bin"}, "")}, 1 << 18);
    metainfo.files[0].length = int64_t{1} << 20;
    const std::string path = WriteTorrent(metainfo);
    // Counted before the torrent exists. The block below destroys the torrent, so the count after
    // it shows whether every descriptor was closed.
    const std::size_t descriptorsBefore = OpenDescriptorCount();
    {
        RecordingView view;
        view.answerYes = c.yes;
        Torrent torrent(*session_, view);
        torrent.SetFileSystem(failing);
        ASSERT_TRUE(torrent.Load(path, false, false));
        ASSERT_TRUE(WaitForWorkers(torrent));

        // The report names the path inside the torrent, unlike ResizeFile's report, which uses the
        // full path.
        const std::string relative = c.multiFile ? "d/big.bin" : "big.bin";
        if (c.expectQuestion) {
            EXPECT_TRUE(view.errors.empty());
            ASSERT_EQ(view.questions.size(), 1u);
            EXPECT_EQ(view.questions[0],
                      "Hubo errores mientras se reservaba espacio en disco.\n Error #" +
                          std::to_string(c.error) + " Motivo: '" + std::strerror(c.error) +
                          "'\n¿Quieres continuar de todas formas?");
        } else {
            EXPECT_TRUE(view.questions.empty());
            EXPECT_EQ(view.errors, std::vector<std::string>{
                                       "No hay espacio en disco para alojar '" + relative + "'."});
        }
        // Only an answered question can let the torrent continue. A full disk aborts even when the
        // view would answer Yes.
        if (c.expectQuestion && c.yes) {
            EXPECT_NE(view.Status(), "Abortado");
            EXPECT_TRUE(torrent.AcceptsPeers());
        } else {
            EXPECT_EQ(view.Status(), "Abortado");
            EXPECT_EQ(torrent.GetMode(), TorrentMode::Checking);
        }
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptorsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, AllocationFailureTest,
    ::testing::Values(FailureCase{"disk_full_single", ENOSPC, false, true, false},
                      FailureCase{"disk_full_multi", ENOSPC, true, true, false},
                      FailureCase{"io_error_no", EIO, true, false, true},
                      FailureCase{"io_error_yes", EIO, false, true, true}),
    [](const auto& test) { return std::string(test.param.label); });

// A finished torrent is used only as a host for ResizeFile on another path, so that each error
// route can be driven directly.
TEST_F(StorageTest, ResizeReportsFullDiskWithTheFullPathAndOtherErrorsAsQuestion) {
    const std::string data = MetainfoWriter::PatternData(20000, 9);
    const std::string path = WriteTorrent(SingleFile("r.bin", data, 16384));
    Torrent* torrent = Open(path);
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(WaitForWorkers(*torrent));
    const std::string full = dir_.Join("other.bin");

    FailingFileSystem full_disk(ENOSPC);
    torrent->SetFileSystem(full_disk);
    // A full disk gives an error with the full path, no question, and false.
    EXPECT_FALSE(torrent->ResizeFile(full, 100));
    EXPECT_EQ(View().errors,
              std::vector<std::string>{"No hay espacio en disco para alojar '" + full + "'."});

    FailingFileSystem failing(EIO);
    torrent->SetFileSystem(failing);
    // Any other error asks each time. The answer decides the result: No gives false and Yes gives
    // true, leaving two questions recorded.
    View().answerYes = false;
    EXPECT_FALSE(torrent->ResizeFile(full, 100));
    View().answerYes = true;
    EXPECT_TRUE(torrent->ResizeFile(full, 100));
    ASSERT_EQ(View().questions.size(), 2u);
    EXPECT_EQ(View().questions[0],
              std::string("Hubo un error mientras se redimensionaba.\n Error #") +
                  std::to_string(EIO) + " Motivo: '" + std::strerror(EIO) +
                  "'\n¿Quieres continuar de todas formas?");

    torrent->SetFileSystem(FileSystem::Default());
    // A path that cannot be opened fails without adding a question.
    EXPECT_FALSE(torrent->ResizeFile(dir_.Join("no/such/folder/x"), 10));  // cannot open: silent
    EXPECT_EQ(View().questions.size(), 2u);
    EXPECT_TRUE(torrent->ResizeFile(full, 12345));
    EXPECT_EQ(FileSize(full), 12345u);
}

// 20000 and 30000 bytes, already complete on disk, make 50000 bytes in four 16384-byte pieces.
TEST_F(StorageTest, CompleteDataSwitchesToReadOnlySeeding) {
    const std::string a = MetainfoWriter::PatternData(20000, 4);
    const std::string b = MetainfoWriter::PatternData(30000, 5);
    dir_.WriteFile("set/a", a);
    dir_.WriteFile("set/b", b);
    Torrent* torrent = Open(WriteTorrent(MultiFile({File({"a"}, a), File({"b"}, b)}, 16384)));
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(WaitForWorkers(*torrent));
    EXPECT_EQ(torrent->GetMode(), TorrentMode::Finished);
    EXPECT_EQ(View().finishCommandText, "&Finalizar descarga");
    const Storage& storage = torrent->GetStorage();
    // Once the data is complete, each file descriptor is reopened read-only.
    for (std::size_t i = 0; i < storage.GetFiles().size(); ++i) {
        ASSERT_GE(storage.Descriptor(i), 0);
        EXPECT_EQ(::fcntl(storage.Descriptor(i), F_GETFL) & O_ACCMODE, O_RDONLY)
            << storage.GetFiles()[i].path;
    }
    // A stray write cannot change data that is being seeded.
    const std::string junk(100, 'J');
    // The write has no effect on disk: "a" keeps its bytes and pieces 0 and 3 still verify.
    torrent->WriteData(reinterpret_cast<const uint8_t*>(junk.data()), 0, 0, 100);
    EXPECT_EQ(dir_.ReadFile("set/a"), a);
    EXPECT_TRUE(torrent->VerifyPiece(0));
    EXPECT_TRUE(torrent->VerifyPiece(3));
}

// Blocks reach a piece in any order, some of them damaged and sent again; the piece passes its
// check exactly when the last bytes written to each block are the right ones.
struct BlockWrite {
    // Index of a block within the piece, and whether its bytes are correct or damaged.
    uint32_t block;
    bool good;
};
struct WriteOrderCase {
    const char* label;
    std::vector<BlockWrite> writes;
};

class WriteOrderTest : public TorrentFixture,
                       public ::testing::WithParamInterface<WriteOrderCase> {};

TEST_P(WriteOrderTest, CheckMatchesWhatIsOnDisk) {
    // Pieces of 40000 bytes: blocks of 16384, 16384 and 7232 bytes.
    const std::string data = MetainfoWriter::PatternData(80000, 12);
    // 80000 bytes in 40000-byte pieces give two pieces. Nothing exists on disk, so piece 1 starts
    // missing.
    Torrent* torrent = Open(WriteTorrent(SingleFile("w.bin", data, 40000)));
    ASSERT_NE(torrent, nullptr);
    ASSERT_TRUE(WaitForWorkers(*torrent));
    ASSERT_EQ(torrent->Pieces().GetPieceState(1), kPieceMissing);
    // A full block of 'D's. The short last block uses only its first 7232 bytes.
    const std::string damaged(kBlockSize, 'D');
    std::vector<bool> good(torrent->GetBlockCount(1), false);
    for (const BlockWrite& write : GetParam().writes) {
        const uint32_t offset = write.block * kBlockSize;
        const uint32_t length = torrent->GetBlockLength(1, write.block);
        const char* bytes = write.good ? data.data() + 40000 + offset : damaged.data();
        torrent->WriteData(reinterpret_cast<const uint8_t*>(bytes), 1, offset, length);
        // Only the last write to each block counts, and a block never written stays false.
        good[write.block] = write.good;
    }
    // The piece should pass exactly when every block's last write was correct; OneBlockMissing
    // shows a gap is enough to fail.
    const bool expected = std::all_of(good.begin(), good.end(), [](bool b) { return b; });
    EXPECT_EQ(torrent->VerifyPiece(1), expected);
    // Checking again must give the same answer, so a check does not change what the next check
    // sees.
    EXPECT_EQ(torrent->VerifyPiece(1), expected) << "checked a second time";
    // After a check the piece may be fetched again and must then be judged afresh.
    for (uint32_t block = 0; block < good.size(); ++block) {
        const uint32_t offset = block * kBlockSize;
        torrent->WriteData(reinterpret_cast<const uint8_t*>(data.data()) + 40000 + offset, 1,
                           offset, torrent->GetBlockLength(1, block));
    }
    EXPECT_TRUE(torrent->VerifyPiece(1));
}

INSTANTIATE_TEST_SUITE_P(
    Orders, WriteOrderTest,
    ::testing::Values(
        WriteOrderCase{"InOrder", {{0, true}, {1, true}, {2, true}}},
        WriteOrderCase{"InOrderMiddleDamaged", {{0, true}, {1, false}, {2, true}}},
        WriteOrderCase{"LastDamaged", {{0, true}, {1, true}, {2, false}}},
        WriteOrderCase{"Reversed", {{2, true}, {1, true}, {0, true}}},
        WriteOrderCase{"GapFilledLater", {{0, true}, {2, true}, {1, true}}},
        WriteOrderCase{"OneBlockMissing", {{0, true}, {1, true}}},
        WriteOrderCase{"FirstRewritten", {{0, false}, {1, true}, {0, true}, {2, true}}},
        WriteOrderCase{"HashedBlockRewritten", {{0, true}, {1, false}, {2, true}, {1, true}}},
        WriteOrderCase{"GoodBlockSpoiledLater", {{0, true}, {1, true}, {0, false}, {2, true}}}),
    [](const ::testing::TestParamInfo<WriteOrderCase>& param) { return param.param.label; });

// Sizes and positions beyond 4 GiB: a sparse file of 4 GiB + 5 bytes followed by a small
// one, so the last piece spans both and lies past the 32-bit range.
TEST_F(StorageTest, DataBeyondFourGibIsSetUpReadAndVerified) {
    // 4 GiB + 5 plus 40000 makes 4295007301 bytes. In 16 MiB pieces that is 256 full pieces and
    // one more, so last is 256 and starts at exactly 4 GiB. The last piece holds the big file's
    // final 5 bytes and then the whole tail: 40005 bytes.
    const int64_t pieceLength = 16 << 20;
    const int64_t bigLength = (int64_t{4} << 30) + 5;
    const std::string tail = MetainfoWriter::PatternData(40000, 11);
    const uint64_t total = static_cast<uint64_t>(bigLength) + tail.size();
    const auto pieces = static_cast<uint32_t>((total - 1) / pieceLength + 1);
    const uint32_t last = pieces - 1;
    const uint64_t lastStart = uint64_t{last} * pieceLength;

    // Hashes without hashing 4 GiB: every piece but the last is all zeros.
    std::string zeros(static_cast<std::size_t>(pieceLength), '\0');
    // The big file is extended sparsely and never written, so it reads as zeros; one hash of a
    // zero piece serves every piece before the last.
    Sha1Hash zeroHash = Sha1Of(zeros.data(), zeros.size());
    std::string lastPiece(static_cast<std::size_t>(bigLength - static_cast<int64_t>(lastStart)),
                          '\0');
    lastPiece += tail;
    Sha1Hash lastHash = Sha1Of(lastPiece.data(), lastPiece.size());
    std::string hashes;
    for (uint32_t i = 0; i < last; ++i)
        hashes.append(zeroHash.begin(), zeroHash.end());
    hashes.append(lastHash.begin(), lastHash.end());

    Metainfo metainfo =
        MultiFile({File({"big"}, "", bigLength), File({"tail"}, "", int64_t{40000})}, pieceLength);
    // The hash list is given directly, since the files are described by length alone, with no
    // contents to hash.
    metainfo.piecesOverride = hashes;
    // Sparse files, so that the test does not take 4 GiB of the disk it runs on.
    NoReservationFileSystem sparse;
    RecordingView view;
    Torrent owned(*session_, view);
    Torrent* torrent = &owned;
    torrent->SetFileSystem(sparse);
    ASSERT_TRUE(torrent->Load(WriteTorrent(metainfo), false, false));
    ASSERT_TRUE(WaitForWorkers(*torrent));
    EXPECT_EQ(torrent->GetTotalSize(), total);
    EXPECT_EQ(torrent->GetPieceCount(), pieces);
    // The size detail starts with the full 64-bit length, 4294967301, not a value cut to 32 bits.
    EXPECT_EQ(view.Detail("Archivo 0 Tamaño").rfind("4294967301 (", 0), 0u);
    EXPECT_EQ(FileSize(dir_.Join("set/big")), static_cast<uint64_t>(bigLength));
    EXPECT_EQ(torrent->GetBytesLeft(), total);
    EXPECT_EQ(torrent->GetFiles()[1].offset, static_cast<uint64_t>(bigLength));

    // 40005 bytes written at piece 256 go 5 into the end of the big file and 40000 into the tail.
    torrent->WriteData(reinterpret_cast<const uint8_t*>(lastPiece.data()), last, 0,
                       static_cast<uint32_t>(lastPiece.size()));
    std::vector<uint8_t> back(lastPiece.size(), 0xCC);
    torrent->ReadData(back.data(), last, 0, static_cast<uint32_t>(back.size()));
    EXPECT_EQ(Bytes(back.data(), back.size()), lastPiece);
    EXPECT_EQ(dir_.ReadFile("set/tail"), tail);
    EXPECT_TRUE(torrent->VerifyPiece(last));
    // Piece 0 verifies as zeros read back from the sparse file.
    EXPECT_TRUE(torrent->VerifyPiece(0));
    // Writing the big file's last 5 bytes leaves its length unchanged.
    EXPECT_EQ(FileSize(dir_.Join("set/big")), static_cast<uint64_t>(bigLength));
}

}  // namespace
}  // namespace zelvora::test
