#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ClientWireFixture.h"

namespace zelvora::test {
namespace {

// Two sessions in one process, one seeding and one downloading over 127.0.0.1, with no tracker:
// the downloader is given the seeder's listening port as a tracker peer.
class EndToEndTest : public ClientWireFixture {
  protected:
    static Metainfo Content() {
        Metainfo metainfo;
        metainfo.name = "bundle";
        metainfo.singleFile = false;
        metainfo.pieceLength = 40000;  // not a power of two: blocks of 16384, 16384 and 7232
        metainfo.files = {
            MetainfoFile{{"first.bin"}, MetainfoWriter::PatternData(1000003, 31), std::nullopt},
            MetainfoFile{{"tiny.txt"}, "x", std::nullopt},
            MetainfoFile{{"nested", "deeper", "second.bin"},
                         MetainfoWriter::PatternData(777777, 32),
                         std::nullopt},
            MetainfoFile{
                {"nested", "third.bin"}, MetainfoWriter::PatternData(40000, 33), std::nullopt},
        };
        return metainfo;
    }
};

TEST_F(EndToEndTest, DownloaderGetsEveryByteFromTheSeeder) {
    const Metainfo metainfo = Content();
    uint64_t total = 0;
    for (const MetainfoFile& file : metainfo.files)
        total += file.contents.size();
    Torrent* seeder = LoadSeeding(metainfo, "seed");
    ASSERT_NE(seeder, nullptr);

    RecordingSessionView downloaderView;
    auto downloaderSession = std::make_unique<Session>(downloaderView);
    dir_.MakeFolder("down");
    Torrent* downloader =
        downloaderSession->OpenTorrent(WriteTorrent(metainfo, "down/t.torrent"), false, false);
    ASSERT_NE(downloader, nullptr);
    WaitForMode(*downloader, TorrentMode::Running);
    ASSERT_EQ(downloader->GetPieceCount(), seeder->GetPieceCount());

    downloader->AddTrackerPeer("127.0.0.1", session_->ListeningPort(), nullptr);
    downloader->StartNewPeers();
    // The seeder gives its slot on its next pass; run it as soon as the downloader waits.
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return seeder->GetUploadQueue().size() == 1 && seeder->GetPeers().size() == 1; },
        10s));
    seeder->Rechoke();
    ASSERT_TRUE(
        ProcessEventsUntil([&] { return downloader->GetMode() == TorrentMode::Finished; }, 60s));

    for (uint32_t piece = 0; piece < downloader->GetPieceCount(); ++piece) {
        ASSERT_EQ(downloader->Pieces().GetPieceState(piece), kPieceComplete) << piece;
    }
    const std::string seedFolder = dir_.Join("seed/bundle/");
    const std::string downFolder = dir_.Join("down/bundle/");
    for (const char* path :
         {"first.bin", "tiny.txt", "nested/deeper/second.bin", "nested/third.bin"}) {
        EXPECT_EQ(TempDir::ReadWholeFile(downFolder + path),
                  TempDir::ReadWholeFile(seedFolder + path))
            << path;
    }
    EXPECT_EQ(downloader->GetDownloaded(), total);
    EXPECT_EQ(seeder->GetUploaded(), total);
    ASSERT_EQ(seeder->GetPeers().size(), 1u);
    EXPECT_EQ(PeerOf(*seeder).Uploaded(), total);
    ASSERT_EQ(downloader->GetPeers().size(), 1u);
    EXPECT_EQ(PeerOf(*downloader).Downloaded(), total);
    EXPECT_FALSE(PeerOf(*downloader).WeAreInterested());     // nothing left to want
    EXPECT_EQ(PeerOf(*seeder).ClientName(), "Desconocido");  // another copy of ourselves

    downloaderSession.reset();
    EXPECT_TRUE(ProcessEventsUntil([&] { return NoPeers(*seeder); }, 5s));
}

}  // namespace
}  // namespace zelvora::test
