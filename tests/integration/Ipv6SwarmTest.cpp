// zelvora-cli and libtorrent or aria2c exchanging a torrent over IPv6: the tracker listens on ::1
// alone and names peers in "peers6" alone, so every peer connection is made over ::1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "LoopbackSwarm.h"
#include "TestPayload.h"
#include "support/MiniHttpServer.h"
#include "support/RawPeer.h"

namespace zelvora::test {
namespace {

// Checks for ::1 before looking for libtorrent, since each of these tests needs both.
#define SKIP_WITHOUT_IPV6_LIBTORRENT()                                                  \
    do {                                                                                \
        if (!RawPeer::HasIpv6Loopback())                                                \
            GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";          \
        if (std::string missing = LoopbackSwarm::MissingLibtorrent(); !missing.empty()) \
            GTEST_SKIP() << missing << " is not installed";                             \
    } while (false)

// The value of `name` in the query of an announce ("" when absent).
std::string QueryValue(const std::string& target, const std::string& name) {
    // Tries "?name=" and then "&name=", so the value is found whether it is the first parameter or
    // a later one, and a longer key ending in the name never matches.
    for (const char separator : {'?', '&'}) {
        const std::string key = separator + name + "=";
        const std::size_t at = target.find(key);
        if (at == std::string::npos)
            continue;
        const std::size_t start = at + key.size();
        // With no '&' after the value, find returns npos and substr takes the rest: for
        // "/announce?info_hash=..&port=6881&event=started", "port" gives "6881".
        return target.substr(start, target.find('&', start) - start);
    }
    return {};
}

// A tracker on ::1 for one torrent: every peer that announced is on ::1 at the port it gave;
// a reply names the others in "peers6" (and an empty "peers"), never the asking peer itself,
// since libtorrent bans the address of a peer that turns out to be itself and all peers here
// share ::1.
class Ipv6Tracker {
  public:
    // server_ is built after lock_ and ports_ by declaration order, so a request arriving at once
    // finds both ready.
    Ipv6Tracker()
        : server_([this](const MiniHttpServer::Request& request) { return Answer(request); },
                  MiniHttpServer::Loopback::Ipv6) {}

    std::string Url() const { return server_.Url(); }
    // Polls under the lock until some announce has carried this port, giving up after kPatience.
    bool Knows(uint16_t port) const {
        return WaitUntil(
            [&] {
                std::lock_guard guard(lock_);
                return ports_.count(port) != 0;
            },
            kPatience);
    }

  private:
    MiniHttpServer::Response Answer(const MiniHttpServer::Request& request) {
        // A missing or unparseable port reads as 0, which the range check keeps out of the set.
        const int port = std::atoi(QueryValue(request.target, "port").c_str());
        std::string peers6;
        {
            std::lock_guard guard(lock_);
            // A "stopped" announce removes the peer; any other event, or none, adds it, and the
            // set ignores repeats.
            if (QueryValue(request.target, "event") == "stopped") {
                ports_.erase(port);
            } else if (port > 0 && port < 65536) {
                ports_.insert(static_cast<uint16_t>(port));
            }
            // Each other port becomes an 18-byte entry: sixteen address bytes for ::1, then the
            // port high byte first, so 6881 = 0x1AE1 gives 0x1A, 0xE1.
            for (const uint16_t other : ports_) {
                if (other == port)
                    continue;
                peers6.append(15, '\0');
                peers6 += '\x01';  // ::1
                peers6 += static_cast<char>(other >> 8);
                peers6 += static_cast<char>(other & 0xFF);
            }
        }
        // Bencoded by hand with keys in sorted order; with two other peers the value is 36 bytes,
        // so the text reads "6:peers636:" followed by them.
        return MiniHttpServer::Bencoded("d8:intervali10e5:peers0:6:peers6" +
                                        std::to_string(peers6.size()) + ":" + peers6 + "e");
    }

    // mutable so the const Knows can lock it; it guards ports_ between the server's thread and the
    // test's thread.
    mutable std::mutex lock_;
    std::set<uint16_t> ports_;
    MiniHttpServer server_;  // last: its thread calls Answer until it is gone
};

// Members start in declaration order: tracker and payload exist before torrent is written with the
// tracker's URL, and every folder exists before the constructor fills the seed folder.
struct Ipv6Swarm {
    LoopbackSwarm swarm;
    Ipv6Tracker tracker;
    TestPayload payload = TestPayload::Standard();
    std::string torrent = payload.WriteTorrent(swarm.Dir(), "v6.torrent", tracker.Url());
    std::string seedFolder = swarm.Dir().MakeFolder("seed");
    std::string downloads = swarm.Dir().MakeFolder("downloads");

    Ipv6Swarm() { payload.WriteData(seedFolder); }
};

TEST(Ipv6SwarmTest, CliDownloadsFromLibtorrentSeederOnIpv6) {
    SKIP_WITHOUT_IPV6_LIBTORRENT();
    Ipv6Swarm setup;
    const uint16_t seederPort = FreePort();
    // The seeder is bound to ::1; the tracker knowing its port shows it has announced there.
    ChildProcess& seeder =
        setup.swarm.StartLibtorrentSeeder(setup.torrent, setup.seedFolder, seederPort, "::1");
    ASSERT_TRUE(setup.tracker.Knows(seederPort)) << Transcript(seeder);

    // Kept so the test can check afterwards that the cli announced to the IPv6-only tracker.
    const uint16_t cliPort = FreePort();
    ChildProcess& cli = setup.swarm.StartCli(
        "cli", {"-d", setup.downloads, "-p", std::to_string(cliPort), setup.torrent});
    auto ending = cli.Wait(kPatience);
    ASSERT_TRUE(ending.has_value()) << "still running\n" << Transcript(cli) << Transcript(seeder);
    EXPECT_EQ(ending->exitCode, 0) << Transcript(cli) << Transcript(seeder);
    EXPECT_EQ(setup.payload.Compare(setup.downloads), "") << Transcript(cli);
    // Announced to the tracker, which is reachable over IPv6 alone.
    EXPECT_TRUE(setup.tracker.Knows(cliPort)) << Transcript(cli);
}

TEST(Ipv6SwarmTest, LibtorrentDownloadsFromCliSeederOnIpv6) {
    SKIP_WITHOUT_IPV6_LIBTORRENT();
    Ipv6Swarm setup;
    const uint16_t cliPort = FreePort();
    ChildProcess& cli = setup.swarm.StartCli(
        "cli", {"--seed", "-d", setup.seedFolder, "-p", std::to_string(cliPort), setup.torrent});
    ASSERT_TRUE(setup.tracker.Knows(cliPort)) << Transcript(cli);

    // The deadline 20 s under kPatience lets libtorrent end on its own before the Wait gives up;
    // it too is bound to ::1.
    ChildProcess& downloader = setup.swarm.StartLibtorrentDownloader(
        setup.torrent, setup.downloads, FreePort(),
        std::chrono::seconds(kPatience) - std::chrono::seconds(20), "::1");
    auto downloaded = downloader.Wait(kPatience);
    ASSERT_TRUE(downloaded.has_value()) << Transcript(downloader) << Transcript(cli);
    EXPECT_EQ(downloaded->exitCode, 0) << Transcript(downloader) << Transcript(cli);
    EXPECT_EQ(setup.payload.Compare(setup.downloads), "") << Transcript(cli);
    // The seeding cli must still be running after the peer has finished.
    EXPECT_TRUE(cli.IsRunning()) << Transcript(cli);
}

// The same check as for libtorrent, with aria2c as the program required.
#define SKIP_WITHOUT_IPV6_ARIA2()                                                              \
    do {                                                                                       \
        if (!RawPeer::HasIpv6Loopback())                                                       \
            GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";                 \
        if (std::string missing = LoopbackSwarm::MissingProgram({"aria2c"}); !missing.empty()) \
            GTEST_SKIP() << missing << " is not installed";                                    \
    } while (false)

// aria2c listens on every address; with IPv6 on it also takes the peers of "peers6".
const std::vector<std::string> kAria2WithIpv6{"--disable-ipv6=false"};

TEST(Ipv6SwarmTest, CliDownloadsFromAria2SeederOnIpv6) {
    SKIP_WITHOUT_IPV6_ARIA2();
    Ipv6Swarm setup;
    const uint16_t seederPort = FreePort();
    ChildProcess& seeder =
        setup.swarm.StartAria2Seeder(setup.torrent, setup.seedFolder, seederPort, kAria2WithIpv6);
    ASSERT_TRUE(setup.tracker.Knows(seederPort)) << Transcript(seeder);

    ChildProcess& cli = setup.swarm.StartCli(
        "cli", {"-d", setup.downloads, "-p", std::to_string(FreePort()), setup.torrent});
    auto ending = cli.Wait(kPatience);
    ASSERT_TRUE(ending.has_value()) << "still running\n" << Transcript(cli) << Transcript(seeder);
    EXPECT_EQ(ending->exitCode, 0) << Transcript(cli) << Transcript(seeder);
    EXPECT_EQ(setup.payload.Compare(setup.downloads), "") << Transcript(cli);
}

TEST(Ipv6SwarmTest, Aria2DownloadsFromCliSeederOnIpv6) {
    SKIP_WITHOUT_IPV6_ARIA2();
    Ipv6Swarm setup;
    const uint16_t cliPort = FreePort();
    ChildProcess& cli = setup.swarm.StartCli(
        "cli", {"--seed", "-d", setup.seedFolder, "-p", std::to_string(cliPort), setup.torrent});
    ASSERT_TRUE(setup.tracker.Knows(cliPort)) << Transcript(cli);

    // The downloader needs IPv6 on as well, since the cli is named to it only in "peers6".
    ChildProcess& aria2 = setup.swarm.StartAria2Downloader(setup.torrent, setup.downloads,
                                                           FreePort(), kAria2WithIpv6);
    auto downloaded = aria2.Wait(kPatience);
    ASSERT_TRUE(downloaded.has_value()) << Transcript(aria2) << Transcript(cli);
    EXPECT_EQ(downloaded->exitCode, 0) << Transcript(aria2) << Transcript(cli);
    EXPECT_EQ(setup.payload.Compare(setup.downloads), "") << Transcript(cli);
}

}  // namespace
}  // namespace zelvora::test
