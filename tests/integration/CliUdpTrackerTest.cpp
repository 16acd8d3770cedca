// zelvora-cli finding its seeder through opentracker's UDP side, alone and behind a tier of
// trackers that are not there. The seeders announce over HTTP to the same opentracker (they
// speak UDP to trackers only with settings these tests keep off).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "LoopbackSwarm.h"
#include "TestPayload.h"

namespace zelvora::test {
namespace {

std::string UdpAddressOf(const std::string& httpAnnounce) {
    return "udp://" + httpAnnounce.substr(std::string("http://").size());
}

// A seeder listed by opentracker, and the folders for one download.
struct UdpSwarm {
    LoopbackSwarm swarm;
    TestPayload payload = TestPayload::Standard();
    std::string httpAnnounce = swarm.StartOpenTracker({payload.InfoHash()});
    std::string seedTorrent = payload.WriteTorrent(swarm.Dir(), "seed.torrent", httpAnnounce);
    std::string seedFolder = swarm.Dir().MakeFolder("seed");
    std::string downloads = swarm.Dir().MakeFolder("downloads");

    UdpSwarm() { payload.WriteData(seedFolder); }

    bool SeederListed() const {
        return WaitUntil([&] { return swarm.TrackerSeeders(payload.InfoHash()) >= 1; }, kPatience);
    }

    void ExpectDownloadedWith(const std::string& torrent, const ChildProcess& seeder,
                              std::chrono::seconds within) {
        const auto start = std::chrono::steady_clock::now();
        ChildProcess& cli =
            swarm.StartCli("cli", {"-d", downloads, "-p", std::to_string(FreePort()), torrent});
        auto ending = cli.Wait(kPatience);
        ASSERT_TRUE(ending.has_value()) << "still running\n" << Transcript(cli);
        EXPECT_EQ(ending->exitCode, 0) << Transcript(cli) << Transcript(seeder);
        EXPECT_EQ(payload.Compare(downloads), "") << Transcript(cli);
        EXPECT_LT(std::chrono::steady_clock::now() - start, within) << Transcript(cli);
        EXPECT_EQ(cli.Output().find("Fallo Tracker"), std::string::npos) << Transcript(cli);
    }
};

#define SKIP_WITHOUT(...)                                                   \
    do {                                                                    \
        std::string missing = LoopbackSwarm::MissingProgram({__VA_ARGS__}); \
        if (!missing.empty())                                               \
            GTEST_SKIP() << missing << " is not installed";                 \
    } while (false)

TEST(CliUdpTrackerTest, DownloadsFromAria2SeederThroughTheUdpTracker) {
    SKIP_WITHOUT("opentracker", "aria2c");
    UdpSwarm setup;
    ChildProcess& seeder =
        setup.swarm.StartAria2Seeder(setup.seedTorrent, setup.seedFolder, FreePort());
    ASSERT_TRUE(setup.SeederListed()) << Transcript(seeder);
    std::string torrent = setup.payload.WriteTorrent(setup.swarm.Dir(), "udp.torrent",
                                                     UdpAddressOf(setup.httpAnnounce));
    ASSERT_NO_FATAL_FAILURE(setup.ExpectDownloadedWith(torrent, seeder, kPatience));
}

// The first tier's HTTP and UDP trackers are closed ports; the live tracker in the second tier
// is reached at once, not after the UDP protocol's minutes of patience.
TEST(CliUdpTrackerTest, AnnounceListSkipsADeadTierOfHttpAndUdpTrackers) {
    SKIP_WITHOUT("opentracker", "aria2c");
    UdpSwarm setup;
    ChildProcess& seeder =
        setup.swarm.StartAria2Seeder(setup.seedTorrent, setup.seedFolder, FreePort());
    ASSERT_TRUE(setup.SeederListed()) << Transcript(seeder);
    const std::string deadHttp = "http://127.0.0.1:" + std::to_string(FreePort()) + "/announce";
    const std::string deadUdp = "udp://127.0.0.1:" + std::to_string(FreePort()) + "/announce";
    std::string torrent =
        setup.payload.WriteTorrent(setup.swarm.Dir(), "list.torrent", deadHttp,
                                   {{deadHttp, deadUdp}, {UdpAddressOf(setup.httpAnnounce)}});
    ASSERT_NO_FATAL_FAILURE(setup.ExpectDownloadedWith(torrent, seeder, std::chrono::seconds(60)));
}

// opentracker answers an announce for a torrent it does not serve with a bare 8-byte header:
// a reply that cannot be read, shown as such, and not a reason to wait for the time-out.
TEST(CliUdpTrackerTest, RefusalOfTheUdpTrackerIsShown) {
    SKIP_WITHOUT("opentracker");
    LoopbackSwarm swarm;
    TestPayload payload = TestPayload::Standard();
    std::string announce = UdpAddressOf(swarm.StartOpenTracker({}));
    std::string torrent = payload.WriteTorrent(swarm.Dir(), "unlisted.torrent", announce);
    std::string downloads = swarm.Dir().MakeFolder("downloads");
    ChildProcess& cli =
        swarm.StartCli("cli", {"-d", downloads, "-p", std::to_string(FreePort()), torrent});
    ASSERT_TRUE(WaitUntil(
        [&] {
            return cli.ErrorOutput().find("Fallo Tracker: respuesta no válida del tracker") !=
                       std::string::npos ||
                   !cli.IsRunning();
        },
        kPatience));
    EXPECT_NE(cli.ErrorOutput().find("Fallo Tracker: respuesta no válida del tracker"),
              std::string::npos)
        << Transcript(cli);
}

// A second implementation as the seeder.
TEST(CliUdpTrackerTest, DownloadsFromLibtorrentSeederThroughTheUdpTracker) {
    SKIP_WITHOUT("opentracker");
    if (std::string missing = LoopbackSwarm::MissingLibtorrent(); !missing.empty())
        GTEST_SKIP() << missing << " is not installed";
    UdpSwarm setup;
    ChildProcess& seeder =
        setup.swarm.StartLibtorrentSeeder(setup.seedTorrent, setup.seedFolder, FreePort());
    ASSERT_TRUE(setup.SeederListed()) << Transcript(seeder);
    std::string torrent = setup.payload.WriteTorrent(setup.swarm.Dir(), "udp.torrent",
                                                     UdpAddressOf(setup.httpAnnounce));
    ASSERT_NO_FATAL_FAILURE(setup.ExpectDownloadedWith(torrent, seeder, kPatience));
}

}  // namespace
}  // namespace zelvora::test
