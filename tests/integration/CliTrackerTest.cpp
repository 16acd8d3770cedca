// zelvora-cli against trackers that are not opentracker: one that answers in the dictionary
// form with peer ids, one that refuses the torrent, and one that is not there at all.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "LoopbackSwarm.h"
#include "TestPayload.h"
#include "support/MetainfoWriter.h"
#include "support/MiniHttpServer.h"

namespace zelvora::test {
namespace {

// These 20 bytes fill a whole peer id, so passing them as aria2c's prefix makes the seeder's id
// the same one the reply names.
constexpr char kSeederPeerId[] = "-AR1360-zelvoratest1";  // exactly 20 bytes

// The first entry has port 0 and the second an address that cannot be parsed, so only the third
// yields a peer; the cli must pass over both and still reach the seeder.
std::string DictionaryReplyNaming(uint16_t seederPort) {
    // The seeder under its own id, after entries no peer can be made from.
    BValue::List peers{
        BValue::Dict{{"ip", "127.0.0.1"}, {"peer id", kSeederPeerId}, {"port", 0}},
        BValue::Dict{{"ip", "not an address"}, {"port", seederPort}},
        BValue::Dict{{"ip", "127.0.0.1"}, {"peer id", kSeederPeerId}, {"port", seederPort}}};
    return Bencode(BValue::Dict{{"interval", 1800}, {"peers", peers}});
}

// Waits until the text appears in the error output or the cli exits, then checks once more, so an
// exit without the text returns false at once and a timeout returns false too.
bool ShowsInErrors(ChildProcess& cli, const std::string& text) {
    return WaitUntil(
               [&] {
                   return cli.ErrorOutput().find(text) != std::string::npos || !cli.IsRunning();
               },
               kPatience) &&
           cli.ErrorOutput().find(text) != std::string::npos;
}

TEST(CliTrackerTest, DownloadsFromPeersOfADictionaryReplyWithPeerIds) {
    if (std::string missing = LoopbackSwarm::MissingProgram({"aria2c"}); !missing.empty()) {
        GTEST_SKIP() << missing << " is not installed";
    }
    LoopbackSwarm swarm;
    TestPayload payload = TestPayload::Standard();
    // Chosen before the server exists because the handler captures it by reference and names it in
    // every reply; the seeder is then started on this same port.
    uint16_t seederPort = FreePort();
    // Every request, the seeder's and the cli's alike, gets the same reply.
    MiniHttpServer tracker([&](const MiniHttpServer::Request&) {
        return MiniHttpServer::Bencoded(DictionaryReplyNaming(seederPort));
    });
    std::string torrent = payload.WriteTorrent(swarm.Dir(), "dict.torrent", tracker.Url());
    std::string seedFolder = swarm.Dir().MakeFolder("seed");
    payload.WriteData(seedFolder);
    ChildProcess& seeder = swarm.StartAria2Seeder(
        torrent, seedFolder, seederPort, {std::string("--peer-id-prefix=") + kSeederPeerId});
    // The seeder has checked its data once it asks the tracker for peers.
    ASSERT_TRUE(tracker.WaitForRequests(1, kPatience)) << Transcript(seeder);

    std::string downloads = swarm.Dir().MakeFolder("downloads");
    ChildProcess& cli =
        swarm.StartCli("cli", {"-d", downloads, "-p", std::to_string(FreePort()), torrent});
    auto ending = cli.Wait(kPatience);
    ASSERT_TRUE(ending.has_value()) << "still running\n" << Transcript(cli);
    EXPECT_EQ(ending->exitCode, 0) << Transcript(cli);
    EXPECT_EQ(payload.Compare(downloads), "") << Transcript(cli);

    // Requests are told apart by user agent so the seeder's announces are passed over;
    // cliAnnounced fails the test when the loop body never ran, since then nothing was checked.
    bool cliAnnounced = false;
    for (const auto& request : tracker.Announces()) {
        if (request.userAgent != "Zelvora")
            continue;
        cliAnnounced = true;
        // The peer_id must begin with a fixed percent-encoded prefix, and the leading '&' means it
        // is not the first query parameter.
        EXPECT_NE(request.target.find("&peer_id=%58%43%41%4C%42%33%30%32%2D"), std::string::npos)
            << request.target;
        EXPECT_NE(request.target.find("&event=started"), std::string::npos) << request.target;
    }
    EXPECT_TRUE(cliAnnounced);
}

// A tracker that always refuses: the reason must appear on the cli's error output while the cli
// keeps running until SIGTERM.
TEST(CliTrackerTest, RefusalIsShownAndTheClientKeepsRunningUntilStopped) {
    LoopbackSwarm swarm;
    TestPayload payload = TestPayload::Standard();
    MiniHttpServer tracker([](const MiniHttpServer::Request&) {
        return MiniHttpServer::Bencoded(
            Bencode(BValue::Dict{{"failure reason", "torrent desconocido"}}));
    });
    std::string torrent = payload.WriteTorrent(swarm.Dir(), "refused.torrent", tracker.Url());
    std::string downloads = swarm.Dir().MakeFolder("downloads");
    ChildProcess& cli =
        swarm.StartCli("cli", {"-d", downloads, "-p", std::to_string(FreePort()), torrent});

    ASSERT_TRUE(ShowsInErrors(cli, "Fallo Tracker: torrent desconocido")) << Transcript(cli);
    EXPECT_TRUE(cli.IsRunning()) << Transcript(cli);
    cli.Signal(SIGTERM);
    auto ending = cli.Wait(kPatience);
    ASSERT_TRUE(ending.has_value()) << Transcript(cli);
    // Exited being true means the cli caught the signal and exited by itself, using 128 plus the
    // signal number, 143 for SIGTERM on Linux.
    EXPECT_TRUE(ending->Exited()) << "killed by signal " << ending->signal << Transcript(cli);
    EXPECT_EQ(ending->exitCode, 128 + SIGTERM) << Transcript(cli);
    // The files were prepared before the announce and are left as they are.
    EXPECT_TRUE(swarm.Dir().Exists("downloads/interop/sub/deeper/b.bin"));
}

TEST(CliTrackerTest, TrackerThatIsDownIsReportedAndCtrlCEndsTheRun) {
    LoopbackSwarm swarm;
    TestPayload payload = TestPayload::Standard();
    // FreePort yields a port nothing listens on, so every announce fails to connect.
    std::string announce = "http://127.0.0.1:" + std::to_string(FreePort()) + "/announce";
    std::string torrent = payload.WriteTorrent(swarm.Dir(), "down.torrent", announce);
    std::string downloads = swarm.Dir().MakeFolder("downloads");
    ChildProcess& cli =
        swarm.StartCli("cli", {"-d", downloads, "-p", std::to_string(FreePort()), torrent});

    ASSERT_TRUE(ShowsInErrors(cli, "Fallo Tracker: ")) << Transcript(cli);
    // SIGINT is what Ctrl+C sends; the expected status is 128 + SIGINT, 130 on Linux.
    cli.Signal(SIGINT);
    auto ending = cli.Wait(kPatience);
    ASSERT_TRUE(ending.has_value()) << Transcript(cli);
    EXPECT_TRUE(ending->Exited()) << Transcript(cli);
    EXPECT_EQ(ending->exitCode, 128 + SIGINT) << Transcript(cli);
}

}  // namespace
}  // namespace zelvora::test
