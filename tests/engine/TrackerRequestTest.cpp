/*
 * Checks the exact URL that AnnounceRequest::BuildUrl produces. The base fields come in a fixed
 * order (info_hash, peer_id, port, uploaded, downloaded, left), followed by optional ip and event
 * parts, and then compact, numwant and key when a key is set. WorkedExample is the baseline that
 * each test modifies. ReadSettings is checked against a temporary settings store.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/Settings.h"
#include "engine/AnnounceRequest.h"
#include "support/TempDir.h"

namespace zelvora {
namespace {

constexpr char kAnnounce[] = "http://tracker.example:6969/announce";

// The hash bytes are 1 to 20. The peer id is a 9-byte prefix followed by bytes left at zero. The
// counters stay 0, as the expected "&uploaded=0&downloaded=0&left=0" shows.
AnnounceRequest WorkedExample() {
    AnnounceRequest request;
    request.announce = kAnnounce;
    for (uint8_t i = 0; i < 20; ++i)
        request.infoHash[i] = static_cast<uint8_t>(i + 1);
    const std::string prefix = "XCALB302-";
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        request.peerId[i] = static_cast<uint8_t>(prefix[i]);
    }
    request.port = 6881;
    return request;
}

// The 9-byte prefix plus these 11 escaped zeros make the 20-byte peer id.
std::string Eleven(const char* text) {
    std::string out;
    for (int i = 0; i < 11; ++i)
        out += text;
    return out;
}

TEST(TrackerRequestTest, WorkedExampleEscapesEveryByteOfHashAndPeerId) {
    // Every byte is percent-escaped with uppercase hex, including printable ones such as the
    // prefix characters, never left as literal text.
    const std::string expected =
        std::string(kAnnounce) +
        "?info_hash=%01%02%03%04%05%06%07%08%09%0A%0B%0C%0D%0E%0F%10%11%12%13%14"
        "&peer_id=%58%43%41%4C%42%33%30%32%2D" +
        Eleven("%00") + "&port=6881&uploaded=0&downloaded=0&left=0";
    EXPECT_EQ(WorkedExample().BuildUrl(), expected);
}

TEST(TrackerRequestTest, CountersAreFull64BitDecimals) {
    AnnounceRequest request = WorkedExample();
    // 5 × 1024³ = 5368709120. The uploaded value is 2^32 and the downloaded value is UINT64_MAX,
    // so any 32-bit truncation or signed printing would show up.
    request.left = 5ULL * 1024 * 1024 * 1024;
    request.uploaded = 4294967296ULL;
    request.downloaded = 18446744073709551615ULL;
    std::string url = request.BuildUrl();
    EXPECT_NE(url.find("&uploaded=4294967296&downloaded=18446744073709551615&left=5368709120"),
              std::string::npos)
        << url;
}

struct OptionalPartCase {
    const char* name;
    bool forceIp;
    const char* forcedIp;
    AnnounceRequest::Event event;
    const char* expectedTail;  // everything after "&left=0"
};

class TrackerRequestTailTest : public ::testing::TestWithParam<OptionalPartCase> {};

TEST_P(TrackerRequestTailTest, AppendsIpAndEventOnlyWhenAsked) {
    const OptionalPartCase& c = GetParam();
    AnnounceRequest request = WorkedExample();
    request.forceIp = c.forceIp;
    request.forcedIp = c.forcedIp;
    request.event = c.event;
    std::string url = request.BuildUrl();
    // Adding 7, the length of "&left=0", gives the text that follows it.
    std::size_t left = url.find("&left=0");
    ASSERT_NE(left, std::string::npos);
    EXPECT_EQ(url.substr(left + 7), c.expectedTail);
}

using Event = AnnounceRequest::Event;
// The ip part appears only when forceIp is set and the address is non-empty, and it is written
// without escaping (the space is kept). The ip part always comes before the event part.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackerRequestTailTest,
    ::testing::Values(OptionalPartCase{"Nothing", false, "", Event::None, ""},
                      OptionalPartCase{"ForceIpWithEmptyAddress", true, "", Event::None, ""},
                      OptionalPartCase{"AddressWithoutForceIp", false, "10.0.0.7", Event::None, ""},
                      OptionalPartCase{"ForcedAddressUnchanged", true, "my host.example",
                                       Event::None, "&ip=my host.example"},
                      OptionalPartCase{"Started", false, "", Event::Started, "&event=started"},
                      OptionalPartCase{"Completed", false, "", Event::Completed,
                                       "&event=completed"},
                      OptionalPartCase{"AddressBeforeEvent", true, "10.0.0.7", Event::Started,
                                       "&ip=10.0.0.7&event=started"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The torrent's own requests ask for the compact form and a number of peers and carry the
// session's key, after everything the request has always carried.
TEST(TrackerRequestTest, KeyBringsCompactNumwantAndKeyAtTheEnd) {
    AnnounceRequest request = WorkedExample();
    request.event = Event::Started;
    // The key is printed as 8 zero-padded uppercase hex digits. A numWant of -1 leaves out the
    // numwant part but keeps compact and key.
    request.key = 0x0000BEEF;
    request.numWant = AnnounceRequest::kNumWant;
    std::string url = request.BuildUrl();
    EXPECT_TRUE(url.ends_with("&left=0&event=started&compact=1&numwant=50&key=0000BEEF")) << url;
    request.numWant = -1;
    EXPECT_TRUE(request.BuildUrl().ends_with("&left=0&event=started&compact=1&key=0000BEEF"));
    // SessionKey returns the same value on every call within one process.
    EXPECT_EQ(AnnounceRequest::SessionKey(), AnnounceRequest::SessionKey());
}

TEST(TrackerRequestTest, QuestionMarkIsAppendedEvenAfterAnExistingQuery) {
    AnnounceRequest request = WorkedExample();
    // The announce URL already has a query, and '?' is still appended after it rather than '&'.
    request.announce = "http://t.example/announce.php?passkey=abc";
    EXPECT_EQ(
        request.BuildUrl().rfind("http://t.example/announce.php?passkey=abc?info_hash=%01", 0), 0u);
}

TEST(TrackerRequestTest, ReadSettingsTakesPortAndForcedAddressFromTheStore) {
    // The temporary settings home plus registration give the defaults: port 6881, ForceIP off and
    // an empty ForcedIP. ReadSettings overwrites the request's fields, so the second call picks up
    // the new values.
    test::ScopedSettingsHome home;
    RegisterAllSettings();
    AnnounceRequest request = WorkedExample();
    request.ReadSettings();
    EXPECT_EQ(request.port, 6881);
    EXPECT_FALSE(request.forceIp);
    EXPECT_EQ(request.forcedIp, "");

    SetInt("Port", 51413);
    SetBool("ForceIP", true);
    SetString("ForcedIP", "192.0.2.1");
    request.ReadSettings();
    std::string url = request.BuildUrl();
    EXPECT_NE(url.find("&port=51413&"), std::string::npos) << url;
    EXPECT_NE(url.find("&ip=192.0.2.1"), std::string::npos) << url;
}

}  // namespace
}  // namespace zelvora
