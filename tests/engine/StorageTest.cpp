// The data files of a torrent as one byte stream, on real files in a temporary folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/Sha1.h"
#include "engine/FileSystem.h"
#include "engine/Storage.h"
#include "support/MetainfoWriter.h"
#include "support/TempDir.h"

namespace zelvora::test {
namespace {

// Counts closes and fails writes or reads with one error once told to.
class CountingFileSystem : public FileSystem {
  public:
    // Behaves like a positional write that fails: while writeError is non-zero it sets errno to
    // that value and returns -1 without touching the file, so the Storage under test takes the
    // same failure path as on a real error.
    ssize_t WriteAt(int descriptor, const uint8_t* buffer, std::size_t count,
                    uint64_t position) override {
        if (writeError != 0) {
            errno = writeError;
            return -1;
        }
        return FileSystem::WriteAt(descriptor, buffer, count, position);
    }
    // Fails reads the same way through readError; with both fields at zero, every call goes to the
    // real file system.
    ssize_t ReadAt(int descriptor, uint8_t* buffer, std::size_t count, uint64_t position) override {
        if (readError != 0) {
            errno = readError;
            return -1;
        }
        return FileSystem::ReadAt(descriptor, buffer, count, position);
    }
    // Counts each call before passing it on, so a test can tell one close from a repeated or a
    // missing one.
    void Close(int descriptor) override {
        ++closes;
        FileSystem::Close(descriptor);
    }

    // Zero lets writes through; any other value is the errno of every later write until it is set
    // back to zero, as FailedWriteLeavesNoDigestBehind does.
    int writeError = 0;
    int readError = 0;
    int closes = 0;
};

// The span borrows the string's bytes, so the string must outlive it; a temporary such as
// data.substr(...) lasts until the end of the full expression that uses the span, which is enough
// for one Write call.
std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Files of 10, 0, 25 and 5 bytes (40 in all) in pieces of 16, each opened read-write.
class StorageTableTest : public ::testing::Test {
  protected:
    StorageTableTest() {
        // The numbers follow each file's place in the 40-byte stream: "sub/b" covers bytes 10 to
        // 34, so it touches pieces 0 (0-15), 1 (16-31) and 2 (32-39) and counts three; "c" covers
        // 35 to 39, only in piece 2; "empty" sits at offset 10 and touches no piece.
        std::vector<TorrentFile> files = {{"a", 10, 0, 0, 1},
                                          {"empty", 0, 10, 0, 0},
                                          {"sub/b", 25, 10, 0, 3},
                                          {"c", 5, 35, 2, 1}};
        // O_CREAT makes no parent folders, so "sub" must exist before "sub/b" is opened.
        dir_.MakeFolder("sub");
        // Three pieces, the last of 8 bytes; false makes a fault name a file by its path inside
        // the torrent, as the fault cases below expect.
        storage_.SetUp(dir_.Folder(), std::move(files), PieceGeometry(16, 40), false);
        // Every entry gets a descriptor, the empty file included; O_CREAT leaves each file at zero
        // length until data is written.
        for (std::size_t i = 0; i < storage_.GetFiles().size(); ++i) {
            storage_.SetDescriptor(i,
                                   fileSystem_.Open(storage_.FullPath(i), O_RDWR | O_CREAT, 0666));
        }
    }

    // A failed read is reported with the fault's path and error, but the test goes on with
    // whatever the buffer holds.
    std::string ReadStream(uint64_t position, std::size_t length) {
        std::string text(length, '\0');
        StorageFault fault;
        EXPECT_TRUE(
            storage_.Read({reinterpret_cast<uint8_t*>(text.data()), length}, position, fault))
            << fault.path << " " << fault.error;
        return text;
    }

    // storage_ keeps a reference to fileSystem_, so it is declared after it: members are built in
    // order and destroyed in reverse, and the file system outlives the Storage that closes
    // descriptors through it.
    TempDir dir_{"zelvora-storage"};
    CountingFileSystem fileSystem_;
    Storage storage_{fileSystem_};
};

TEST_F(StorageTableTest, TransfersCrossFileBoundariesAndSkipEmptyFiles) {
    const std::string data = MetainfoWriter::PatternData(40, 3);
    StorageFault fault;
    // Pieces written out of order, the middle one spanning three files.
    ASSERT_TRUE(storage_.Write(Bytes(data.substr(16, 16)), 16, fault));
    // Bytes 32-39 split into the last three of "sub/b" (32-34) and all five of "c".
    ASSERT_TRUE(storage_.Write(Bytes(data.substr(32)), 32, fault));
    // Bytes 0-15 go 10 to "a", none to "empty" and 6 to the start of "sub/b".
    ASSERT_TRUE(storage_.Write(Bytes(data.substr(0, 16)), 0, fault));
    EXPECT_EQ(dir_.ReadFile("a"), data.substr(0, 10));
    EXPECT_EQ(dir_.ReadFile("empty"), "");
    EXPECT_EQ(dir_.ReadFile("sub/b"), data.substr(10, 25));
    EXPECT_EQ(dir_.ReadFile("c"), data.substr(35));
    EXPECT_EQ(ReadStream(0, 40), data);
    // Bytes 9-11: the last byte of "a", then nothing from "empty", then the first two of "sub/b".
    EXPECT_EQ(ReadStream(9, 3), data.substr(9, 3));
    // Bytes 34-35 join the last byte of "sub/b" to the first of "c".
    EXPECT_EQ(ReadStream(34, 2), data.substr(34, 2));
}

struct FaultCase {
    const char* label;
    int writeError;
    int readError;
    bool write;
    uint64_t position;
    std::size_t length;
    std::string path;  // as the fault names the file
    // The errno the fault must carry.
    int error;
};

// Every case runs against the same four-file layout.
class StorageFaultTest : public StorageTableTest,
                         public ::testing::WithParamInterface<FaultCase> {};

TEST_P(StorageFaultTest, NamesTheFileAndTheReason) {
    const FaultCase& c = GetParam();
    fileSystem_.writeError = c.writeError;
    fileSystem_.readError = c.readError;
    // The same buffer is the data of a write and the target of a read.
    std::string buffer(c.length, 'x');
    StorageFault fault;
    const bool moved = c.write
                           ? storage_.Write(Bytes(buffer), c.position, fault)
                           : storage_.Read({reinterpret_cast<uint8_t*>(buffer.data()), c.length},
                                           c.position, fault);
    EXPECT_FALSE(moved);
    EXPECT_EQ(fault.path, c.path);
    EXPECT_EQ(fault.error, c.error);
}

// full_disk writes bytes 0-15, so "a" is the first file to fail; read_error reads 12-15, inside
// "sub/b"; position 36 lies in "c", which is still empty, so the read ends short; position 40
// equals the total size, so no file is named.
INSTANTIATE_TEST_SUITE_P(
    Table, StorageFaultTest,
    ::testing::Values(FaultCase{"full_disk", ENOSPC, 0, true, 0, 16, "a", ENOSPC},
                      FaultCase{"read_error", 0, EIO, false, 12, 4, "sub/b", EIO},
                      // Nothing was written yet: every file is empty, so a read ends early.
                      FaultCase{"file_shorter_than_its_entry", 0, 0, false, 36, 4, "c", ENODATA},
                      FaultCase{"past_the_stream", 0, 0, false, 40, 4, "", EINVAL}),
    [](const auto& testCase) { return std::string(testCase.param.label); });

TEST_F(StorageTableTest, FileNamedInFullWhenAskedTo) {
    TempDir dir("zelvora-single");
    CountingFileSystem fileSystem;
    Storage single(fileSystem);
    // 30 bytes in pieces of 16 make two pieces; true asks for the fault path as folder plus name.
    single.SetUp(dir.Folder(), {{"movie", 30, 0, 0, 2}}, PieceGeometry(16, 30), true);
    single.SetDescriptor(0, fileSystem.Open(single.FullPath(0), O_RDWR | O_CREAT, 0666));
    fileSystem.writeError = EIO;
    StorageFault fault;
    // Bytes 20-23 lie inside the only file.
    EXPECT_FALSE(single.Write(Bytes("data"), 20, fault));
    EXPECT_EQ(fault.path, dir.Folder() + "movie");
    EXPECT_EQ(fault.error, EIO);
}

TEST_F(StorageTableTest, ClosedFileFailsAsBadDescriptor) {
    // Closes the descriptor of entry 2, "sub/b"; the write at 16-31 lands wholly in that file.
    storage_.Close(2);
    StorageFault fault;
    EXPECT_FALSE(storage_.Write(Bytes(std::string(16, 'q')), 16, fault));
    EXPECT_EQ(fault.path, "sub/b");
    EXPECT_EQ(fault.error, EBADF);
}

TEST_F(StorageTableTest, RunningDigestMatchesTheFullHashWhateverTheOrder) {
    const std::string data = MetainfoWriter::PatternData(40, 9);
    // One 20-byte SHA-1 per 16-byte piece, concatenated, so piece n's hash starts at n * 20.
    const std::string hashes = MetainfoWriter::PieceHashes(data, 16);
    StorageFault fault;
    // Piece 0 in order, piece 1 out of order, piece 2 (8 bytes) in one go.
    ASSERT_TRUE(storage_.WritePieceData(0, 0, Bytes(data.substr(0, 8)), fault));
    ASSERT_TRUE(storage_.WritePieceData(0, 8, Bytes(data.substr(8, 8)), fault));
    ASSERT_TRUE(storage_.WritePieceData(1, 8, Bytes(data.substr(24, 8)), fault));
    ASSERT_TRUE(storage_.WritePieceData(1, 0, Bytes(data.substr(16, 8)), fault));
    // Piece 2 is the last and holds 40 - 32 = 8 bytes.
    ASSERT_TRUE(storage_.WritePieceData(2, 0, Bytes(data.substr(32)), fault));
    // Scratch for HashPiece, one full piece long, since it hashes what is read back from disk.
    std::vector<uint8_t> buffer(16);
    for (uint32_t piece = 0; piece < 3; ++piece) {
        const std::string expected = hashes.substr(piece * 20, 20);
        const PieceDigest running = storage_.HashWrittenPiece(piece);
        EXPECT_EQ(std::string(running.begin(), running.end()), expected) << piece;
        const PieceDigest full = storage_.HashPiece(piece, buffer);
        EXPECT_EQ(std::string(full.begin(), full.end()), expected) << piece;
    }
}

// Data written over a piece boundary changes the next piece behind its digest's back.
TEST_F(StorageTableTest, WriteIntoTheNextPieceIsHashedFromDisk) {
    const std::string data = MetainfoWriter::PatternData(40, 5);
    const std::string hashes = MetainfoWriter::PieceHashes(data, 16);
    StorageFault fault;
    // Bytes 16-23 of the stream become 'w', and piece 1's digest sees them.
    ASSERT_TRUE(storage_.WritePieceData(1, 0, Bytes(std::string(8, 'w')), fault));
    // Piece 0's last 8 bytes and piece 1's first 8 in one write, over what its digest saw.
    ASSERT_TRUE(storage_.WritePieceData(0, 8, Bytes(data.substr(8, 16)), fault));
    ASSERT_TRUE(storage_.WritePieceData(1, 8, Bytes(data.substr(24, 8)), fault));
    const PieceDigest piece1 = storage_.HashWrittenPiece(1);
    // Matching the true hash means the 'w' bytes the digest saw cannot have been used.
    EXPECT_EQ(std::string(piece1.begin(), piece1.end()), hashes.substr(20, 20));
}

TEST_F(StorageTableTest, FailedWriteLeavesNoDigestBehind) {
    const std::string data = MetainfoWriter::PatternData(16, 6);
    StorageFault fault;
    ASSERT_TRUE(storage_.WritePieceData(0, 0, Bytes(data.substr(0, 8)), fault));
    fileSystem_.writeError = ENOSPC;
    // Bytes 8-15 of piece 0 fail with ENOSPC after the first 8 were taken.
    EXPECT_FALSE(storage_.WritePieceData(0, 8, Bytes(data.substr(8)), fault));
    EXPECT_EQ(fault.error, ENOSPC);
    fileSystem_.writeError = 0;
    // Someone else writes the piece through: only a fresh hash from disk can see it.
    ASSERT_TRUE(storage_.Write(Bytes(std::string(16, 'z')), 0, fault));
    const PieceDigest digest = storage_.HashWrittenPiece(0);
    const std::string written(16, 'z');
    const Sha1Hash expected = Sha1Of(written.data(), written.size());
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), expected.begin()));
}

TEST_F(StorageTableTest, RemovedFileIsNoticedForItsPiecesOnly) {
    ASSERT_EQ(::unlink(dir_.Join("c").c_str()), 0);
    StorageFault fault;
    // Pieces 0 and 1 only touch "a", "empty" and "sub/b"; "c" belongs to piece 2 alone.
    EXPECT_TRUE(storage_.PieceFilesPresent(0, fault));
    EXPECT_TRUE(storage_.PieceFilesPresent(1, fault));
    EXPECT_FALSE(storage_.PieceFilesPresent(2, fault));
    EXPECT_EQ(fault.path, "c");
    EXPECT_EQ(fault.error, ENOENT);
}

TEST_F(StorageTableTest, DescriptorsAreClosedOnceWhateverHappens) {
    const int before = fileSystem_.closes;
    storage_.Close(0);
    // A second close of the same entry must not reach the file system again.
    storage_.Close(0);
    EXPECT_EQ(fileSystem_.closes, before + 1);
    // Closes the three descriptors still open (1, 2 and 3) and opens all four again read-only,
    // including entry 0, which was already closed.
    storage_.ReopenReadOnly();
    EXPECT_EQ(fileSystem_.closes, before + 4);  // the three still open
    for (std::size_t i = 0; i < storage_.GetFiles().size(); ++i)
        EXPECT_EQ(::fcntl(storage_.Descriptor(i), F_GETFL) & O_ACCMODE, O_RDONLY) << i;
    {
        // Leaving this scope destroys other, which closes its one descriptor: the fifth close.
        Storage other(fileSystem_);
        other.SetUp(dir_.Folder(), {{"a", 10, 0, 0, 1}}, PieceGeometry(16, 10), false);
        other.SetDescriptor(0, fileSystem_.Open(other.FullPath(0), O_RDONLY, 0));
        ASSERT_GE(other.Descriptor(0), 0);
    }
    EXPECT_EQ(fileSystem_.closes, before + 5);
}

}  // namespace
}  // namespace zelvora::test
