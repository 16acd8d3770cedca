#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/PeerAddress.h"

namespace zelvora {
namespace {

struct SpellingCase {
    std::string text;
    std::optional<std::string> canonical;
};

// Equal hosts must compare equal as text: a tracker and an accepted connection may spell the
// same address differently.
TEST(PeerAddressTest, OneSpellingPerAddress) {
    const SpellingCase cases[] = {
        {"10.0.0.1", "10.0.0.1"},
        {"::1", "::1"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"2001:0DB8:0000::0001", "2001:db8::1"},
        {"::ffff:127.0.0.1", "127.0.0.1"},
        {"::FFFF:7f00:2", "127.0.0.2"},
        {"::7f00:1", "::127.0.0.1"},  // IPv4-compatible, not mapped: stays IPv6
        {"", std::nullopt},
        {"localhost", std::nullopt},
        {"[::1]", std::nullopt},
        {"fe80::1%lo", std::nullopt},
        {"1.2.3", std::nullopt},
        {"01.2.3.4", std::nullopt},
        {std::string("::1\0x", 5), std::nullopt},
        {std::string(100, ':'), std::nullopt},
    };
    for (const SpellingCase& c : cases)
        EXPECT_EQ(CanonicalIpText(c.text), c.canonical) << c.text;
}

TEST(PeerAddressTest, EndpointsShowIpv6InBrackets) {
    EXPECT_EQ(FormatEndpoint("10.0.0.1", 6881), "10.0.0.1:6881");
    EXPECT_EQ(FormatEndpoint("2001:db8::1", 80), "[2001:db8::1]:80");
    EXPECT_EQ(FormatEndpoint("seed.example.org", 1), "seed.example.org:1");
}

}  // namespace
}  // namespace zelvora
