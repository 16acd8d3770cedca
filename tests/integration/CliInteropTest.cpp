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

// Skips the calling test, naming what MissingProgram reports, when opentracker or aria2c cannot be
// found; the do/while(false) wrapper lets the macro stand as one statement after an if, and
// GTEST_SKIP returns from the test body itself.
#define SKIP_WITHOUT_PROGRAMS()                                                         \
    do {                                                                                \
        std::string missing = LoopbackSwarm::MissingProgram({"opentracker", "aria2c"}); \
        if (!missing.empty())                                                           \
            GTEST_SKIP() << missing << " is not installed";                             \
    } while (false)

// Looks for opentracker first and asks about libtorrent only when opentracker is present, so the
// skip message names the first thing missing.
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
    // The files hold 24 MiB + 4321 + 777 + 0 + 65537 = 25,236,459 bytes, which at 65536 bytes a
    // piece makes 386 pieces; the empty file and the tail one byte longer than a piece add edge
    // cases at file and piece boundaries.
    return TestPayload("lt",
                       {{"big.bin", 24 * 1024 * 1024 + 4321},
                        {"notes/small.txt", 777},
                        {"notes/empty.dat", 0},
                        {"tail.bin", 65537}},
                       65536);
}

// The percentage at the start of the last progress line of zelvora-cli; -1 before the first.
double LastPercent(const std::string& output) {
    // Needs exactly two decimals, the percent sign and two spaces before the word; being static,
    // it is compiled once for all calls.
    static const std::regex kLine(R"((\d+\.\d\d)%  bajada)");
    double last = -1;
    // Every match is visited and the last one wins: for output holding "12.50%  bajada" and later
    // "37.04%  bajada" the result is 37.04.
    for (auto it = std::sregex_iterator(output.begin(), output.end(), kLine);
         it != std::sregex_iterator(); ++it) {
        // The captured text is only digits and a dot, so atof always reads the whole number.
        last = std::atof((*it)[1].str().c_str());
    }
    return last;
}

// aria2c seeds a full copy; the cli must fetch it through opentracker, exit by itself with status
// 0 and leave identical files.
TEST(CliInteropTest, DownloadsFromAria2SeederThroughOpentracker) {
    SKIP_WITHOUT_PROGRAMS();
    LoopbackSwarm swarm;
    TestPayload payload = TestPayload::Standard();
    std::string announce = swarm.StartOpenTracker({payload.InfoHash()});
    std::string torrent = payload.WriteTorrent(swarm.Dir(), "interop.torrent", announce);
    std::string seedFolder = swarm.Dir().MakeFolder("seed");
    payload.WriteData(seedFolder);

    ChildProcess& seeder = swarm.StartAria2Seeder(torrent, seedFolder, FreePort());
    // Waiting until opentracker counts the seeder makes sure the cli's first announce already
    // returns a peer; the seeder's transcript explains one that never announced.
    ASSERT_TRUE(WaitUntil([&] { return swarm.TrackerSeeders(payload.InfoHash()) >= 1; }, kPatience))
        << Transcript(seeder);

    std::string downloads = swarm.Dir().MakeFolder("downloads");
    ChildProcess& cli =
        swarm.StartCli("cli", {"-d", downloads, "-p", std::to_string(FreePort()), torrent});
    // Wait gives no value while the cli is still running after kPatience; Exited tells a normal
    // exit from death by a signal before the exit code is trusted.
    auto ending = cli.Wait(kPatience);
    ASSERT_TRUE(ending.has_value()) << "still running\n" << Transcript(cli);
    EXPECT_TRUE(ending->Exited()) << Transcript(cli);
    EXPECT_EQ(ending->exitCode, 0) << Transcript(cli);
    // An empty string from Compare is the match; the closing-line regex below accepts, for
    // example, "Completado: interop (3.1 MB en 2.4 s, media 1.3 MBps)" followed by a newline.
    EXPECT_EQ(payload.Compare(downloads), "") << Transcript(cli);
    // The closing line sums the run up: what came down, in how long, at what average.
    EXPECT_TRUE(std::regex_search(
        cli.Output(),
        std::regex(R"(Completado: interop \([0-9.]+ [KM]?B(ytes)? en [0-9]+\.[0-9] s, )"
                   R"(media [0-9.]+ [KMG]?Bps\)\n)")))
        << Transcript(cli);
}

// The reverse direction: the cli seeds, aria2c downloads, and then the seeding cli is stopped.
TEST(CliInteropTest, Aria2DownloadsFromCliSeeder) {
    SKIP_WITHOUT_PROGRAMS();
    LoopbackSwarm swarm;
    TestPayload payload = TestPayload::Standard();
    std::string announce = swarm.StartOpenTracker({payload.InfoHash()});
    std::string torrent = payload.WriteTorrent(swarm.Dir(), "interop.torrent", announce);
    std::string seedFolder = swarm.Dir().MakeFolder("seed");
    payload.WriteData(seedFolder);

    ChildProcess& cli = swarm.StartCli(
        "cli", {"--seed", "-d", seedFolder, "-p", std::to_string(FreePort()), torrent});
    // Here the tracker's count proves the cli announced as a seeder, so aria2c can learn its
    // address.
    ASSERT_TRUE(WaitUntil([&] { return swarm.TrackerSeeders(payload.InfoHash()) >= 1; }, kPatience))
        << Transcript(cli);

    std::string downloads = swarm.Dir().MakeFolder("downloads");
    ChildProcess& aria2 = swarm.StartAria2Downloader(torrent, downloads, FreePort());
    auto downloaded = aria2.Wait(kPatience);
    ASSERT_TRUE(downloaded.has_value()) << Transcript(aria2) << Transcript(cli);
    EXPECT_EQ(downloaded->exitCode, 0) << Transcript(aria2);
    EXPECT_EQ(payload.Compare(downloads), "") << Transcript(cli);

    // A seeder stopped by SIGTERM ends cleanly, its data untouched.
    ASSERT_TRUE(cli.IsRunning()) << Transcript(cli);
    // A seeder ending on SIGTERM must exit with 0, unlike an unfinished download, which
    // CliTrackerTest expects to end with 128 + SIGTERM.
    cli.Signal(SIGTERM);
    auto ending = cli.Wait(kPatience);
    ASSERT_TRUE(ending.has_value()) << Transcript(cli);
    EXPECT_TRUE(ending->Exited()) << Transcript(cli);
    EXPECT_EQ(ending->exitCode, 0) << Transcript(cli);
    // Comparing the seed folder after the stop shows the shutdown changed none of the data it
    // served.
    EXPECT_EQ(payload.Compare(seedFolder), "");
}

// libtorrent downloads from the cli, with LibtorrentPayload's few hundred pieces so that many
// requests are outstanding at once.
TEST(CliInteropTest, LibtorrentDownloadsFromCliSeeder) {
    SKIP_WITHOUT_LIBTORRENT();
    LoopbackSwarm swarm;
    TestPayload payload = LibtorrentPayload();
    std::string announce = swarm.StartOpenTracker({payload.InfoHash()});
    std::string torrent = payload.WriteTorrent(swarm.Dir(), "lt.torrent", announce);
    std::string seedFolder = swarm.Dir().MakeFolder("seed");
    payload.WriteData(seedFolder);

    ChildProcess& cli = swarm.StartCli(
        "cli", {"--seed", "-d", seedFolder, "-p", std::to_string(FreePort()), torrent});
    ASSERT_TRUE(WaitUntil([&] { return swarm.TrackerSeeders(payload.InfoHash()) >= 1; }, kPatience))
        << Transcript(cli);

    // A downloader left waiting for blocks the seeder dropped gives up at its deadline.
    std::string downloads = swarm.Dir().MakeFolder("downloads");
    // The deadline is 20 seconds short of kPatience, so libtorrent gives up and exits with its own
    // status before the Wait below stops waiting.
    ChildProcess& libtorrent = swarm.StartLibtorrentDownloader(
        torrent, downloads, FreePort(), std::chrono::seconds(kPatience) - std::chrono::seconds(20));
    auto downloaded = libtorrent.Wait(kPatience);
    ASSERT_TRUE(downloaded.has_value()) << Transcript(libtorrent) << Transcript(cli);
    EXPECT_EQ(downloaded->exitCode, 0) << Transcript(libtorrent) << Transcript(cli);
    EXPECT_EQ(payload.Compare(downloads), "") << Transcript(cli);
    // The seeding cli must outlive the transfer: a peer finishing its download does not end it.
    EXPECT_TRUE(cli.IsRunning()) << Transcript(cli);
}

// The cli downloads the large payload from a libtorrent seeder found through opentracker.
TEST(CliInteropTest, DownloadsFromLibtorrentSeederThroughOpentracker) {
    SKIP_WITHOUT_LIBTORRENT();
    LoopbackSwarm swarm;
    TestPayload payload = LibtorrentPayload();
    std::string announce = swarm.StartOpenTracker({payload.InfoHash()});
    std::string torrent = payload.WriteTorrent(swarm.Dir(), "lt.torrent", announce);
    std::string seedFolder = swarm.Dir().MakeFolder("seed");
    payload.WriteData(seedFolder);

    ChildProcess& seeder = swarm.StartLibtorrentSeeder(torrent, seedFolder, FreePort());
    ASSERT_TRUE(WaitUntil([&] { return swarm.TrackerSeeders(payload.InfoHash()) >= 1; }, kPatience))
        << Transcript(seeder);

    std::string downloads = swarm.Dir().MakeFolder("downloads");
    ChildProcess& cli =
        swarm.StartCli("cli", {"-d", downloads, "-p", std::to_string(FreePort()), torrent});
    auto ending = cli.Wait(kPatience);
    // Either side can stall a transfer, so both transcripts are printed.
    ASSERT_TRUE(ending.has_value()) << "still running\n" << Transcript(cli) << Transcript(seeder);
    EXPECT_TRUE(ending->Exited()) << Transcript(cli);
    EXPECT_EQ(ending->exitCode, 0) << Transcript(cli) << Transcript(seeder);
    EXPECT_EQ(payload.Compare(downloads), "") << Transcript(cli);
}

// One of two seeders is killed once the cli reports 30%, and the download must still finish from
// the other.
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
    // Both seeders get aria2c's upload limit, so the transfer is slow enough to be caught
    // part-way.
    ChildProcess& seederA = swarm.StartAria2Seeder(torrent, folderA, FreePort(), slow);
    ChildProcess& seederB = swarm.StartAria2Seeder(torrent, folderB, FreePort(), slow);
    // Both seeders must be counted first, so the cli's first peer list can name both.
    ASSERT_TRUE(WaitUntil([&] { return swarm.TrackerSeeders(payload.InfoHash()) >= 2; }, kPatience))
        << Transcript(seederA) << Transcript(seederB);

    std::string downloads = swarm.Dir().MakeFolder("downloads");
    ChildProcess& cli =
        swarm.StartCli("cli", {"-d", downloads, "-p", std::to_string(FreePort()), torrent});
    // Stops as soon as progress reaches 30% or the cli has ended, so an early finish or a crash is
    // seen at once rather than after kPatience.
    ASSERT_TRUE(
        WaitUntil([&] { return LastPercent(cli.Output()) >= 30 || !cli.IsRunning(); }, kPatience))
        << Transcript(cli);
    // Read before the kill; whenever the next assertion passes, this is at least 30.
    double percentAtKill = LastPercent(cli.Output());
    ASSERT_TRUE(cli.IsRunning()) << "finished before a seeder could be stopped\n"
                                 << Transcript(cli);
    // From here on seeder B is the only source for the pieces still missing.
    seederA.Kill();

    auto ending = cli.Wait(kPatience);
    ASSERT_TRUE(ending.has_value()) << "still running\n" << Transcript(cli);
    EXPECT_EQ(ending->exitCode, 0) << Transcript(cli);
    EXPECT_EQ(payload.Compare(downloads), "") << Transcript(cli);
    // A value under 100 shows the kill came before the download was complete.
    EXPECT_LT(percentAtKill, 100.0);
    // Both seeders were connected at some point before one of them went.
    EXPECT_NE(cli.Output().find("semillas 2"), std::string::npos) << Transcript(cli);
}

}  // namespace
}  // namespace zelvora::test
