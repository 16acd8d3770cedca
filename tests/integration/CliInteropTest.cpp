// zelvora-cli against real programs on 127.0.0.1: the Debian opentracker as tracker and aria2c
// or libtorrent as the other peer, in both directions, and a swarm that loses a seeder half-way.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>

#include "LoopbackSwarm.h"
#include "TestPayload.h"

namespace zelvora::test {
namespace {

#define SKIP_WITHOUT_PROGRAMS()                                                         \
    do {                                                                                \
        std::string missing = LoopbackSwarm::MissingProgram({"opentracker", "aria2c"}); \
        if (!missing.empty())                                                           \
            GTEST_SKIP() << missing << " is not installed";                             \
    } while (false)

#define SKIP_WITHOUT_LIBTORRENT()                                             \
    do {                                                                      \
        std::string missing = LoopbackSwarm::MissingProgram({"opentracker"}); \
        if (missing.empty())                                                  \
            missing = LoopbackSwarm::MissingLibtorrent();                     \
        if (!missing.empty())                                                 \
            GTEST_SKIP() << missing << " is not installed";                   \
    } while (false)

// A few hundred pieces: enough for libtorrent to keep hundreds of requests outstanding at
// its seeder, as it does with real torrents.
TestPayload LibtorrentPayload() {
    return TestPayload("lt",
                       {{"big.bin", 24 * 1024 * 1024 + 4321},
                        {"notes/small.txt", 777},
                        {"notes/empty.dat", 0},
                        {"tail.bin", 65537}},
                       65536);
}

// The percentage at the start of the last progress line of zelvora-cli; -1 before the first.
double LastPercent(const std::string& output) {
    static const std::regex kLine(R"((\d+\.\d\d)%  bajada)");
    double last = -1;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), kLine);
         it != std::sregex_iterator(); ++it) {
        last = std::atof((*it)[1].str().c_str());
    }
    return last;
}

// A tracker that serves one payload, the payload's torrent, and its data in a seed folder.
struct SeedSwarm {
    LoopbackSwarm swarm;
    TestPayload payload;
    std::string torrent;
    std::string seedFolder;
    std::string downloads;

    SeedSwarm(TestPayload served, const std::string& torrentName)
        : payload(std::move(served)),
          torrent(payload.WriteTorrent(swarm.Dir(), torrentName,
                                       swarm.StartOpenTracker({payload.InfoHash()}))),
          seedFolder(swarm.Dir().MakeFolder("seed")),
          downloads(swarm.Dir().MakeFolder("downloads")) {
        payload.WriteData(seedFolder);
    }

    // Downloaders get no peers before the tracker lists the seeder.
    bool SeederListed() const {
        return WaitUntil([&] { return swarm.TrackerSeeders(payload.InfoHash()) >= 1; }, kPatience);
    }
    ChildProcess& StartCliSeeder() {
        return swarm.StartCli(
            "cli", {"--seed", "-d", seedFolder, "-p", std::to_string(FreePort()), torrent});
    }
    ChildProcess& StartCliDownloader() {
        return swarm.StartCli("cli", {"-d", downloads, "-p", std::to_string(FreePort()), torrent});
    }
};

// zelvora-cli downloads to the end and exits with 0, its data identical to the seeder's.
void ExpectCliDownloaded(const SeedSwarm& setup, ChildProcess& cli, const ChildProcess& seeder) {
    auto ending = cli.Wait(kPatience);
    ASSERT_TRUE(ending.has_value()) << "still running\n" << Transcript(cli) << Transcript(seeder);
    EXPECT_TRUE(ending->Exited()) << Transcript(cli);
    EXPECT_EQ(ending->exitCode, 0) << Transcript(cli) << Transcript(seeder);
    EXPECT_EQ(setup.payload.Compare(setup.downloads), "") << Transcript(cli);
}

// The other program downloads to the end and exits with 0, its data identical to ours.
void ExpectPeerDownloaded(const SeedSwarm& setup, ChildProcess& peer, const ChildProcess& cli) {
    auto downloaded = peer.Wait(kPatience);
    ASSERT_TRUE(downloaded.has_value()) << Transcript(peer) << Transcript(cli);
    EXPECT_EQ(downloaded->exitCode, 0) << Transcript(peer) << Transcript(cli);
    EXPECT_EQ(setup.payload.Compare(setup.downloads), "") << Transcript(cli);
}

TEST(CliInteropTest, DownloadsFromAria2SeederThroughOpentracker) {
    SKIP_WITHOUT_PROGRAMS();
    SeedSwarm setup(TestPayload::Standard(), "interop.torrent");
    ChildProcess& seeder =
        setup.swarm.StartAria2Seeder(setup.torrent, setup.seedFolder, FreePort());
    ASSERT_TRUE(setup.SeederListed()) << Transcript(seeder);

    ChildProcess& cli = setup.StartCliDownloader();
    ASSERT_NO_FATAL_FAILURE(ExpectCliDownloaded(setup, cli, seeder));
    // The closing line sums the run up: what came down, in how long, at what average.
    EXPECT_TRUE(std::regex_search(
        cli.Output(),
        std::regex(R"(Completado: interop \([0-9.]+ [KM]?B(ytes)? en [0-9]+\.[0-9] s, )"
                   R"(media [0-9.]+ [KMG]?Bps\)\n)")))
        << Transcript(cli);
}

TEST(CliInteropTest, Aria2DownloadsFromCliSeeder) {
    SKIP_WITHOUT_PROGRAMS();
    SeedSwarm setup(TestPayload::Standard(), "interop.torrent");
    ChildProcess& cli = setup.StartCliSeeder();
    ASSERT_TRUE(setup.SeederListed()) << Transcript(cli);

    ChildProcess& aria2 =
        setup.swarm.StartAria2Downloader(setup.torrent, setup.downloads, FreePort());
    ASSERT_NO_FATAL_FAILURE(ExpectPeerDownloaded(setup, aria2, cli));

    // A seeder stopped by SIGTERM ends cleanly, its data untouched.
    ASSERT_TRUE(cli.IsRunning()) << Transcript(cli);
    cli.Signal(SIGTERM);
    auto ending = cli.Wait(kPatience);
    ASSERT_TRUE(ending.has_value()) << Transcript(cli);
    EXPECT_TRUE(ending->Exited()) << Transcript(cli);
    EXPECT_EQ(ending->exitCode, 0) << Transcript(cli);
    EXPECT_EQ(setup.payload.Compare(setup.seedFolder), "");
}

// libtorrent keeps about 500 requests waiting at its seeder; every one must be answered.
TEST(CliInteropTest, LibtorrentDownloadsFromCliSeeder) {
    SKIP_WITHOUT_LIBTORRENT();
    SeedSwarm setup(LibtorrentPayload(), "lt.torrent");
    ChildProcess& cli = setup.StartCliSeeder();
    ASSERT_TRUE(setup.SeederListed()) << Transcript(cli);

    // A downloader left waiting for blocks the seeder forgot gives up at its own deadline,
    // before ours, and says how far it got.
    ChildProcess& libtorrent = setup.swarm.StartLibtorrentDownloader(
        setup.torrent, setup.downloads, FreePort(),
        std::chrono::seconds(kPatience) - std::chrono::seconds(20));
    ASSERT_NO_FATAL_FAILURE(ExpectPeerDownloaded(setup, libtorrent, cli));
    EXPECT_TRUE(cli.IsRunning()) << Transcript(cli);
}

TEST(CliInteropTest, DownloadsFromLibtorrentSeederThroughOpentracker) {
    SKIP_WITHOUT_LIBTORRENT();
    SeedSwarm setup(LibtorrentPayload(), "lt.torrent");
    ChildProcess& seeder =
        setup.swarm.StartLibtorrentSeeder(setup.torrent, setup.seedFolder, FreePort());
    ASSERT_TRUE(setup.SeederListed()) << Transcript(seeder);

    ChildProcess& cli = setup.StartCliDownloader();
    ASSERT_NO_FATAL_FAILURE(ExpectCliDownloaded(setup, cli, seeder));
}

TEST(CliInteropTest, FinishesWhenOneOfTwoSeedersDiesHalfWay) {
    SKIP_WITHOUT_PROGRAMS();
    LoopbackSwarm swarm;
    TestPayload payload("pair", {{"big.bin", 3 * 1024 * 1024 + 123}, {"small.txt", 777}});
    std::string announce = swarm.StartOpenTracker({payload.InfoHash()});
    std::string torrent = payload.WriteTorrent(swarm.Dir(), "pair.torrent", announce);
    // Slow seeders, so that "half-way" lasts long enough to be seen.
    const std::vector<std::string> slow{"--max-upload-limit=100K"};
    std::string folderA = swarm.Dir().MakeFolder("seed-a");
    std::string folderB = swarm.Dir().MakeFolder("seed-b");
    payload.WriteData(folderA);
    payload.WriteData(folderB);
    ChildProcess& seederA = swarm.StartAria2Seeder(torrent, folderA, FreePort(), slow);
    ChildProcess& seederB = swarm.StartAria2Seeder(torrent, folderB, FreePort(), slow);
    ASSERT_TRUE(WaitUntil([&] { return swarm.TrackerSeeders(payload.InfoHash()) >= 2; }, kPatience))
        << Transcript(seederA) << Transcript(seederB);

    std::string downloads = swarm.Dir().MakeFolder("downloads");
    ChildProcess& cli =
        swarm.StartCli("cli", {"-d", downloads, "-p", std::to_string(FreePort()), torrent});
    ASSERT_TRUE(
        WaitUntil([&] { return LastPercent(cli.Output()) >= 30 || !cli.IsRunning(); }, kPatience))
        << Transcript(cli);
    double percentAtKill = LastPercent(cli.Output());
    ASSERT_TRUE(cli.IsRunning()) << "finished before a seeder could be stopped\n"
                                 << Transcript(cli);
    seederA.Kill();

    auto ending = cli.Wait(kPatience);
    ASSERT_TRUE(ending.has_value()) << "still running\n" << Transcript(cli);
    EXPECT_EQ(ending->exitCode, 0) << Transcript(cli);
    EXPECT_EQ(payload.Compare(downloads), "") << Transcript(cli);
    EXPECT_LT(percentAtKill, 100.0);
    // Both seeders were connected at some point before one of them went.
    EXPECT_NE(cli.Output().find("semillas 2"), std::string::npos) << Transcript(cli);
}

}  // namespace
}  // namespace zelvora::test
