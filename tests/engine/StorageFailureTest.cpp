// Writes that fail in the middle of a download (a full disk, a failing device, a file removed
// underneath), through the injectable file layer and on a real file system of 1 MiB.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include "engine/ClientWireFixture.h"
#include "engine/FileSystem.h"

namespace zelvora::test {
namespace {

constexpr uint32_t kBlock = 16384;

// Fails every write with one error once told to.
class FaultyFileSystem : public FileSystem {
  public:
    ssize_t WriteAt(int descriptor, const uint8_t* buffer, std::size_t count,
                    uint64_t position) override {
        if (const int error = writeError.load()) {
            errno = error;
            return -1;
        }
        return FileSystem::WriteAt(descriptor, buffer, count, position);
    }

    std::atomic<int> writeError{0};
};

class StorageFailureTest : public ClientWireFixture {
  protected:
    ~StorageFailureTest() override {
        // The torrents use the file layer below: they go first.
        session_.reset();
        ProcessEventsFor(std::chrono::milliseconds(0));
    }

    // A seeder with every piece that has unchoked the torrent.
    RawPeer Seeder(Torrent& torrent) {
        RawPeer peer = ConnectAccepted(torrent, kPeerId);
        EXPECT_TRUE(peer.Send(RawPeer::BitfieldMessage(torrent.GetPieceCount(), true)));
        EXPECT_TRUE(peer.SendMessage(kWireUnchoke));
        return peer;
    }

    // Answers the torrent's requests with the right blocks, `beforeAnswer` called with the
    // number answered so far, until the torrent stops taking data or `limit` blocks were sent.
    // Then reads what the torrent still sends until it is quiet; every request it made must
    // have been answered or cancelled by then.
    void ServeUntilStorageFails(Torrent& torrent, RawPeer& peer, const std::string& data, int limit,
                                const std::function<void(int)>& beforeAnswer = {}) {
        std::set<std::pair<uint32_t, uint32_t>> open;  // (piece, offset) asked and not settled
        auto track = [&open](const RawPeer::Message& message) {
            if (message.id == kWireRequest)
                open.emplace(message.Field(0), message.Field(1));
            if (message.id == kWireCancel)
                open.erase({message.Field(0), message.Field(1)});
        };
        const uint32_t pieceLength = torrent.GetPieceLength(0);
        while (torrent.AcceptsData() && answered < limit) {
            std::optional<RawPeer::Message> message =
                peer.ReadMessageExcept({kWireInterested, kWireNotInterested, kWireHave}, 10s);
            ASSERT_TRUE(message) << "the torrent stopped asking after " << answered << " blocks";
            track(*message);
            // A request read after the failure was sent before it: it must be cancelled.
            if (message->id != kWireRequest || !torrent.AcceptsData())
                continue;
            if (beforeAnswer)
                beforeAnswer(answered);
            const uint32_t piece = message->Field(0);
            const uint32_t offset = message->Field(1);
            ASSERT_TRUE(peer.Send(RawPeer::PieceMessage(
                piece, offset, Slice(data, pieceLength, piece, offset, message->Field(2)))));
            open.erase({piece, offset});
            ++answered;
        }
        while (std::optional<RawPeer::Message> late = peer.ReadMessageExcept(
                   {kWireInterested, kWireNotInterested, kWireHave}, 500ms)) {
            track(*late);
        }
        EXPECT_TRUE(open.empty()) << open.size() << " requests neither answered nor cancelled";
    }

    uint32_t CompletePieces(const Torrent& torrent) const {
        uint32_t complete = 0;
        for (uint32_t piece = 0; piece < torrent.GetPieceCount(); ++piece)
            complete += torrent.Pieces().GetPieceState(piece) == kPieceComplete ? 1 : 0;
        return complete;
    }

    int answered = 0;
    FaultyFileSystem faulty;  // outlives the torrents: the session goes in the destructor
};

struct LateFailureCase {
    const char* label;
    int error;        // the error the disk gives, or ENOENT for a file removed underneath
    bool removeFile;  // the data file is unlinked instead of failing writes
};

class LateWriteFailureTest : public StorageFailureTest,
                             public ::testing::WithParamInterface<LateFailureCase> {};

// Three pieces arrive and are verified; then the disk fails. The block that could not be
// stored is not received, every outstanding request is cancelled and none follows, the row
// names the file and the reason, and the verified pieces stay verified.
TEST_P(LateWriteFailureTest, StopsAskingAndKeepsVerifiedPieces) {
    const LateFailureCase& c = GetParam();
    const std::string data = MetainfoWriter::PatternData(12 * kBlock, 21);
    Torrent* torrent = LoadDownloading(OneFile("d.bin", data, kBlock));
    ASSERT_NE(torrent, nullptr);
    SetInt("DownloadAlgorithm", 2);  // sequential: pieces 0, 1, 2 first
    torrent->SetFileSystem(faulty);
    const std::string path = dir_.Join("down/d.bin");

    RawPeer peer = Seeder(*torrent);
    ServeUntilStorageFails(*torrent, peer, data, 24, [&](int sent) {
        if (sent != 3)
            return;
        ASSERT_TRUE(ProcessEventsUntil([&] { return CompletePieces(*torrent) == 3; }, 10s));
        if (c.removeFile) {
            ASSERT_EQ(::unlink(path.c_str()), 0);
        } else {
            faulty.writeError = c.error;
        }
    });
    ASSERT_FALSE(torrent->AcceptsData()) << "still downloading after " << answered << " blocks";
    EXPECT_EQ(answered, 4) << "no block may be asked for after the failure";

    const std::string expected = "Error escribiendo '" + path + "': " + std::strerror(c.error);
    EXPECT_EQ(torrent->GetStorageFailure(), expected);
    EXPECT_EQ(View().Status(), expected);
    torrent->RefreshStatistics();  // the one-second tick keeps saying it
    EXPECT_EQ(View().Status(), expected);
    EXPECT_EQ(CompletePieces(*torrent), 3u);
    EXPECT_NE(torrent->Pieces().GetBlockState(3, 0), kBlockReceived);
    if (!c.removeFile) {
        EXPECT_TRUE(TempDir::ReadWholeFile(path).substr(0, 3 * kBlock) ==
                    data.substr(0, 3 * kBlock));
        for (uint32_t piece = 0; piece < 3; ++piece)
            EXPECT_TRUE(torrent->VerifyPiece(piece)) << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Failures, LateWriteFailureTest,
                         ::testing::Values(LateFailureCase{"DiskFull", ENOSPC, false},
                                           LateFailureCase{"DeviceError", EIO, false},
                                           LateFailureCase{"FileRemoved", ENOENT, true}),
                         [](const auto& test) { return std::string(test.param.label); });

// A real file system of 1 MiB (tmpfs) mounted by the test, where the machine lets it.
class FullDiskTest : public StorageFailureTest {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a 1 MiB tmpfs needs root; the file layer tests cover this";
        small_ = dir_.MakeFolder("small");
        if (::mount("zelvora-test", small_.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                         << "); the file layer tests cover this";
        }
        mounted_ = true;
    }
    ~FullDiskTest() override {
        session_.reset();
        ProcessEventsFor(std::chrono::milliseconds(0));
        if (mounted_)
            ::umount2(small_.c_str(), MNT_DETACH);
    }

    std::string small_;
    bool mounted_ = false;
};

// A torrent four times the size of the disk: the disk-full message comes while the files are
// prepared, not as a download that never ends.
TEST_F(FullDiskTest, TooLargeForTheDiskIsReportedWhileFilesArePrepared) {
    for (const bool multiFile : {false, true}) {
        SCOPED_TRACE(multiFile ? "multi-file" : "single file");
        Metainfo metainfo = SingleFile("big.bin", "", 1 << 18);
        if (multiFile)
            metainfo = MultiFile({File({"a.bin"}, "", 1 << 18), File({"b.bin"}, "")}, 1 << 18);
        metainfo.files.back().length = int64_t{4} << 20;
        const std::string file = multiFile ? "m.torrent" : "s.torrent";
        Torrent* torrent = Open(WriteTorrent(metainfo, "small/" + file));
        ASSERT_NE(torrent, nullptr);
        ASSERT_TRUE(WaitForWorkers(*torrent));
        const std::string shown = multiFile ? "b.bin" : "big.bin";
        EXPECT_EQ(View().errors,
                  std::vector<std::string>{"No hay espacio en disco para alojar '" + shown + "'."});
        EXPECT_EQ(View().Status(), "Abortado");
        EXPECT_EQ(torrent->GetMode(), TorrentMode::Checking);
        session_->RemoveTorrent(torrent);
        ProcessEventsFor(std::chrono::milliseconds(0));
    }
}

// A data file that takes no space yet (made sparse by another program, or on a file system
// that cannot reserve) fills the disk halfway through: the download stops with the reason
// instead of fetching the same pieces for ever.
TEST_F(FullDiskTest, DiskFillingUpStopsTheDownloadWithTheReason) {
    constexpr uint32_t kPieces = 128;  // 2 MiB on a disk of 1 MiB
    const std::string data = MetainfoWriter::PatternData(kPieces * kBlock, 22);
    const std::string path = small_ + "/d.bin";
    ASSERT_TRUE(TempDir::WriteWholeFile(path, ""));
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(data.size())), 0);
    Torrent* torrent = LoadDownloading(OneFile("d.bin", data, kBlock), "small");
    ASSERT_NE(torrent, nullptr);
    SetInt("DownloadAlgorithm", 2);

    RawPeer peer = Seeder(*torrent);
    ServeUntilStorageFails(*torrent, peer, data, 2 * static_cast<int>(kPieces));
    ASSERT_FALSE(torrent->AcceptsData()) << "still downloading after " << answered << " blocks";
    torrent->UpdateProgress();
    EXPECT_EQ(View().Status(), "Error escribiendo '" + path + "': " + std::strerror(ENOSPC));
    const uint32_t complete = CompletePieces(*torrent);
    EXPECT_GT(complete, 0u);
    EXPECT_LT(complete, kPieces);
    for (uint32_t piece = 0; piece < complete; ++piece)
        EXPECT_EQ(torrent->Pieces().GetPieceState(piece), kPieceComplete) << piece;
}

}  // namespace
}  // namespace zelvora::test
