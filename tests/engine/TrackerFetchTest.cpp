/*
 * Runs Tracker::Fetch against local MiniHttpServer instances and checks both the raw fetch and the
 * TrackerReply parsed from it. Announce joins the two steps: a failed fetch becomes a network
 * error carrying its text, and a successful one is parsed. Each test starts its own server with a
 * handler that decides the reply, then inspects the Announced result and, where it matters, the
 * requests the server recorded. Proxy variables are set at static initialization, before any test,
 * so fetches go straight to the loopback servers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <stop_token>
#include <string>
#include <thread>

#include "engine/Tracker.h"
#include "support/MetainfoWriter.h"
#include "support/MiniHttpServer.h"

namespace zelvora {
namespace {

using test::Bencode;
using test::BValue;
using test::MiniHttpServer;
using namespace std::chrono_literals;

// The test servers are on 127.0.0.1: a proxy named by the environment must not be asked.
[[maybe_unused]] const bool kLoopbackWithoutProxy = [] {
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    return true;
}();

AnnounceRequest RequestTo(const std::string& announce) {
    AnnounceRequest request;
    request.announce = announce;
    // All info-hash bytes are 0xAB, so the escaped query begins info_hash=%AB%AB, which
    // FollowsRedirects checks.
    request.infoHash.fill(0xAB);
    request.peerId.fill('z');
    request.port = 6881;
    request.left = 100;
    request.event = AnnounceRequest::Event::Started;
    return request;
}

// The dictionary form of the peer list; only the first peer carries a 20-byte peer id.
std::string DictionaryTrackerBody() {
    return Bencode(BValue::Dict{
        {"interval", 1800},
        {"peers",
         BValue::List{
             BValue::Dict{{"ip", "127.0.0.1"}, {"peer id", std::string(20, 'p')}, {"port", 7001}},
             BValue::Dict{{"ip", "127.0.0.2"}, {"port", 7002}}}}});
}

// What an announce gets: the fetch, and the parsed reply when the fetch worked.
struct Announced {
    // Set only when the fetch failed; error then holds its text and reply stays default.
    bool networkError = false;
    std::string error;
    TrackerReply reply;
};

// A default stop_token has no stop state, so callers that omit it get an announce that cannot be
// cancelled.
Announced Announce(const AnnounceRequest& request, std::stop_token stop = {}) {
    Tracker::Result fetched = Tracker::Fetch(request.BuildUrl(), std::move(stop));
    if (!fetched.ok)
        return {true, fetched.error, {}};
    return {false, {}, TrackerReply::Parse(fetched.body)};
}

// A port nothing listens on: bound once to learn a free number, then closed.
uint16_t ClosedPort() {
    MiniHttpServer probe([](const MiniHttpServer::Request&) { return MiniHttpServer::Response{}; });
    return probe.Port();
}

TEST(TrackerFetchTest, AnnouncesToADictionaryTrackerAndReadsItsPeers) {
    MiniHttpServer server([](const MiniHttpServer::Request&) {
        return MiniHttpServer::Bencoded(DictionaryTrackerBody());
    });
    AnnounceRequest request = RequestTo(server.Url("/announce"));
    Announced result = Announce(request);

    ASSERT_FALSE(result.networkError) << result.error;
    EXPECT_TRUE(result.reply.IsAccepted());
    EXPECT_EQ(result.reply.Interval(), 1800);
    ASSERT_EQ(result.reply.Peers().size(), 2u);
    EXPECT_EQ(result.reply.Peers()[0].address, "127.0.0.1");
    EXPECT_EQ(result.reply.Peers()[0].port, 7001);
    EXPECT_TRUE(result.reply.Peers()[0].peerId.has_value());

    // Read before the bare fetch below, so only the announce is counted.
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The query travels byte for byte as built, escapes included.
    EXPECT_EQ(server.Url(requests[0].target), request.BuildUrl());
    EXPECT_EQ(requests[0].userAgent, "Zelvora");

    // A second, bare fetch of the same URL must return the body unaltered, byte for byte the
    // bencoded dictionary.
    Tracker::Result raw = Tracker::Fetch(request.BuildUrl());
    ASSERT_TRUE(raw.ok) << raw.error;
    EXPECT_EQ(std::string(raw.body.begin(), raw.body.end()), DictionaryTrackerBody());
}

TEST(TrackerFetchTest, RefusalComesBackAsTheTrackersText) {
    MiniHttpServer server([](const MiniHttpServer::Request&) {
        return MiniHttpServer::Bencoded(
            Bencode(BValue::Dict{{"failure reason", "Requested download is not authorized"}}));
    });
    Announced result = Announce(RequestTo(server.Url()));
    ASSERT_FALSE(result.networkError) << result.error;
    EXPECT_EQ(result.reply.GetStatus(), TrackerReply::Status::Refused);
    EXPECT_EQ(result.reply.FailureReason(), "Requested download is not authorized");
}

TEST(TrackerFetchTest, HttpErrorStatus) {
    // A bencoded refusal with an error status is still the tracker's word; an error page is not.
    MiniHttpServer server([](const MiniHttpServer::Request& request) {
        if (request.target.starts_with("/bencoded")) {
            return MiniHttpServer::WithStatus(400, Bencode(BValue::Dict{{"failure reason", "no"}}));
        }
        return MiniHttpServer::WithStatus(404, "<html>Not Found</html>");
    });
    Announced page = Announce(RequestTo(server.Url("/announce")));
    // The HTML 404 page is a network error whose text is the status, while the 400 with a bencoded
    // body is parsed as a refusal.
    EXPECT_TRUE(page.networkError);
    EXPECT_EQ(page.error, "HTTP 404");

    Announced refusal = Announce(RequestTo(server.Url("/bencoded")));
    ASSERT_FALSE(refusal.networkError) << refusal.error;
    EXPECT_EQ(refusal.reply.FailureReason(), "no");
}

TEST(TrackerFetchTest, FollowsRedirects) {
    MiniHttpServer server([](const MiniHttpServer::Request& request) {
        if (request.target.starts_with("/old")) {
            MiniHttpServer::Response moved = MiniHttpServer::WithStatus(302, {});
            // substr(4) drops "/old" and keeps the query string, so the announce parameters
            // survive the redirect.
            moved.location = "/new" + request.target.substr(4);
            return moved;
        }
        return MiniHttpServer::Bencoded(DictionaryTrackerBody());
    });
    Announced result = Announce(RequestTo(server.Url("/old")));
    ASSERT_FALSE(result.networkError) << result.error;
    EXPECT_EQ(result.reply.Peers().size(), 2u);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    // Two recorded requests show the 302 was followed; the second carries the original query under
    // the new path.
    EXPECT_TRUE(requests[1].target.starts_with("/new?info_hash=%AB%AB")) << requests[1].target;
}

TEST(TrackerFetchTest, OversizedReplyIsAnError) {
    MiniHttpServer server([](const MiniHttpServer::Request&) {
        return MiniHttpServer::Bencoded(std::string(Tracker::kMaxReplySize + 1, 'd'));
    });
    Announced result = Announce(RequestTo(server.Url()));
    EXPECT_TRUE(result.networkError);
    EXPECT_FALSE(result.error.empty());

    // Exactly at the cap is still read.
    MiniHttpServer atCap([](const MiniHttpServer::Request&) {
        std::string body = DictionaryTrackerBody();
        // A valid dictionary padded with 'x' to exactly kMaxReplySize; the test expects its two
        // peers to be read despite the padding.
        body.resize(Tracker::kMaxReplySize, 'x');
        return MiniHttpServer::Bencoded(body);
    });
    Announced full = Announce(RequestTo(atCap.Url()));
    ASSERT_FALSE(full.networkError) << full.error;
    EXPECT_EQ(full.reply.Peers().size(), 2u);
}

TEST(TrackerFetchTest, TrackerThatIsDownGivesAnErrorText) {
    Announced result =
        Announce(RequestTo("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/a"));
    EXPECT_TRUE(result.networkError);
    EXPECT_FALSE(result.error.empty());
    // Even a refused connection must yield an error text no longer than kMaxErrorLength.
    EXPECT_LE(result.error.size(), Tracker::kMaxErrorLength);
}

TEST(TrackerFetchTest, OnlyHttpAndHttpsAddressesAreOpened) {
    for (const char* announce :
         {"file:///etc/passwd", "ftp://127.0.0.1/announce", "gopher://127.0.0.1/", "not a url"}) {
        // No server runs here; Fetch must fail for each address with an empty body and a non-empty
        // error.
        Tracker::Result result = Tracker::Fetch(announce);
        EXPECT_FALSE(result.ok) << announce;
        EXPECT_TRUE(result.body.empty()) << announce;
        EXPECT_FALSE(result.error.empty()) << announce;
    }
}

TEST(TrackerFetchTest, StopTokenAbortsAStalledAnnounce) {
    MiniHttpServer server([](const MiniHttpServer::Request&) {
        MiniHttpServer::Response stall;
        stall.stall = true;
        return stall;
    });
    std::stop_source stop;
    auto pending = std::async(std::launch::async,
                              [&] { return Announce(RequestTo(server.Url()), stop.get_token()); });
    // Waiting until the server has the request makes the stop land during the stalled transfer,
    // not before the connection.
    ASSERT_TRUE(server.WaitForRequests(1, 30s));
    // Still pending after 200 ms, so the later return comes from the stop and not from the server.
    EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);
    stop.request_stop();
    // Generous bound: the transfer timeout is minutes, so finishing at all shows the abort.
    ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
    Announced result = pending.get();
    EXPECT_TRUE(result.networkError);
    // The abort is reported as a network error with exactly this text.
    EXPECT_EQ(result.error, "Abortado");
}

TEST(TrackerFetchTest, ManyThreadsAnnounceAtOnce) {
    std::atomic<int> served{0};
    MiniHttpServer server([&](const MiniHttpServer::Request&) {
        // The eight announces run on separate threads at once, so the count is kept in an atomic.
        ++served;
        return MiniHttpServer::Bencoded(DictionaryTrackerBody());
    });
    std::vector<std::future<Announced>> results;
    for (int i = 0; i < 8; ++i) {
        results.push_back(
            std::async(std::launch::async, [&] { return Announce(RequestTo(server.Url())); }));
    }
    for (auto& pending : results) {
        Announced result = pending.get();
        EXPECT_FALSE(result.networkError) << result.error;
        EXPECT_EQ(result.reply.Peers().size(), 2u);
    }
    // One served request per announce.
    EXPECT_EQ(served.load(), 8);
}

}  // namespace
}  // namespace zelvora
