// Where a tracker's scrape lives and what its reply says about one torrent.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "engine/ScrapeReply.h"
#include "engine/TrackerExchange.h"
#include "support/MetainfoWriter.h"
#include "support/MiniHttpServer.h"

namespace zelvora {
namespace {

using test::BValue;

// One case per announce URL, giving the scrape URL expected from it.
struct ScrapeUrlCase {
    const char* announce;
    const char* scrape;  // "" when the tracker offers none
};

class ScrapeUrlTest : public ::testing::TestWithParam<ScrapeUrlCase> {};

// Rule shown by the cases: the last path component must begin with "announce". That prefix is
// replaced by "scrape", and the rest of the component and the query are kept. If "announce"
// appears only in the query or in an earlier component, the result is "". Escaped bytes before the
// word, or a URL with no path, also give "".
TEST_P(ScrapeUrlTest, ReplacesTheLastAnnounceComponent) {
    EXPECT_EQ(TrackerExchange::HttpScrapeUrl(GetParam().announce), GetParam().scrape);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrapeUrlTest,
    ::testing::Values(
        ScrapeUrlCase{"http://example.com/announce", "http://example.com/scrape"},
        ScrapeUrlCase{"http://example.com/x/announce", "http://example.com/x/scrape"},
        ScrapeUrlCase{"http://example.com/announce.php", "http://example.com/scrape.php"},
        ScrapeUrlCase{"http://example.com/announce?x2%0644", "http://example.com/scrape?x2%0644"},
        ScrapeUrlCase{"http://example.com/announce/x?y=/announce", ""},
        ScrapeUrlCase{"http://example.com/a", ""},
        ScrapeUrlCase{"http://example.com/x%064announce", ""}, ScrapeUrlCase{"http://announce", ""},
        ScrapeUrlCase{"http://example.com/", ""}));

// The 20 bytes are first, '.', 'a' and then 17 zeros, so both parsing and escaping must treat the
// hash as raw bytes.
std::array<uint8_t, 20> Hash(uint8_t first) {
    std::array<uint8_t, 20> hash{};
    hash[0] = first;
    hash[1] = '.';  // the key is raw bytes: a dot in it must not split the path
    hash[2] = 'a';  // and NUL bytes follow, as they may in any hash
    return hash;
}

// The length constructor keeps the embedded NUL bytes, which a C-string conversion would cut at
// the first zero.
std::string HashKey(uint8_t first) {
    const auto hash = Hash(first);
    return std::string(reinterpret_cast<const char*>(hash.data()), hash.size());
}

// "downloaded" is fixed at 12 and is reported by ScrapeReply as Completed().
std::string FilesReply(uint8_t first, int64_t complete, int64_t incomplete) {
    return test::Bencode(BValue::Dict{
        {"files", BValue::Dict{{HashKey(first), BValue::Dict{{"complete", complete},
                                                             {"downloaded", 12},
                                                             {"incomplete", incomplete}}}}}});
}

TEST(ScrapeReplyTest, ReadsTheEntryOfTheTorrentOnly) {
    ScrapeReply ours = ScrapeReply::Parse(FilesReply(7, 5, 8), Hash(7));
    ASSERT_TRUE(ours.Found());
    EXPECT_EQ(ours.Seeders(), 5u);
    EXPECT_EQ(ours.Leechers(), 8u);
    EXPECT_EQ(ours.Completed(), 12u);

    EXPECT_FALSE(ScrapeReply::Parse(FilesReply(8, 5, 8), Hash(7)).Found());
    // A reply without a "files" entry, failed, garbled or empty, gives Found() == false instead of
    // zero counts.
    EXPECT_FALSE(ScrapeReply::Parse("d14:failure reason3:note", Hash(7)).Found());
    EXPECT_FALSE(ScrapeReply::Parse("garbage", Hash(7)).Found());
    EXPECT_FALSE(ScrapeReply::Parse("", Hash(7)).Found());

    // The counts are clamped to uint32 range: -3 becomes 0, and 99999999999 becomes 4294967295.
    ScrapeReply odd = ScrapeReply::Parse(FilesReply(7, -3, 99999999999), Hash(7));
    ASSERT_TRUE(odd.Found());
    EXPECT_EQ(odd.Seeders(), 0u);
    EXPECT_EQ(odd.Leechers(), 4294967295u);
}

TEST(TrackerExchangeTest, HttpScrapeAsksTheScrapeAddressWithTheHash) {
    // The server answers every request with the same scrape reply and records each request's
    // target.
    test::MiniHttpServer tracker([](const test::MiniHttpServer::Request&) {
        return test::MiniHttpServer::Bencoded(FilesReply(7, 2, 3));
    });
    auto counts = TrackerExchange::Scrape(tracker.Url("/x/announce"), Hash(7), {});
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->seeders, 2u);
    EXPECT_EQ(counts->leechers, 3u);
    ASSERT_EQ(tracker.Requests().size(), 1u);
    // The escaped hash is 0x07 → %07, '.' → %2E, 'a' → %61, followed by 17 × %00, which is 20
    // bytes in all.
    EXPECT_EQ(
        tracker.Requests()[0].target, "/x/scrape?info_hash=%07%2E%61" + [] {
            std::string rest;
            for (int i = 0; i < 17; ++i)
                rest += "%00";
            return rest;
        }());
    // No "announce" component: no scrape is asked for.
    EXPECT_FALSE(TrackerExchange::Scrape(tracker.Url("/tracker"), Hash(7), {}).has_value());
    // The count is still 1, which shows that no HTTP request was sent for the URL without a scrape
    // address.
    EXPECT_EQ(tracker.Requests().size(), 1u);
}

}  // namespace
}  // namespace zelvora
