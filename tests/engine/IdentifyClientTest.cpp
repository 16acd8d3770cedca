/*
 * Parameterized checks that Client::IdentifyClient turns the start of a 20-byte peer id into a
 * software name, or "Desconocido" when no rule matches. Each case id is padded with '0' bytes to
 * 20, so a pattern that needs a '-' at a given byte fails when the short id ends before it. A
 * second test shows that version bytes reach the name raw, even non-printing ones and zero.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/Client.h"

namespace zelvora::test {
namespace {

struct IdentifyCase {
    std::string peerId;  // padded with '0' to 20 bytes
    std::string name;
};

class IdentifyClientTest : public ::testing::TestWithParam<IdentifyCase> {};

TEST_P(IdentifyClientTest, NamesThePeerSoftware) {
    std::string id = GetParam().peerId;
    // Padding makes every id exactly 20 bytes. An empty id becomes twenty '0' bytes, and "-AZ2104"
    // gets '0' at byte 7 instead of '-'.
    id.resize(20, '0');
    EXPECT_EQ(Client::IdentifyClient(reinterpret_cast<const uint8_t*>(id.data())), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, IdentifyClientTest,
    ::testing::Values(
        IdentifyCase{"-AZ2104-", "Azureus 2.1.0.4"}, IdentifyCase{"X12abcd-", "Calbrex 1.2.abcd"},
        IdentifyCase{"S321-", "Graywick's 3.2.1"}, IdentifyCase{"U123-", "UPnP 1.2.3"},
        IdentifyCase{"-MT1234-", "MoonLightTorrent 1.2.3.4"},
        IdentifyCase{"-LT0D60-", "libtorrent 0.D.6.0"},
        IdentifyCase{"-BX0102-", "Bittorrent X 0.1.0.2"}, IdentifyCase{"Plus12", "Plus"},
        // No rule matches.
        IdentifyCase{"-AZ2104", "Desconocido"}, IdentifyCase{"-AZ2104X", "Desconocido"},
        IdentifyCase{"XCALB302-", "Desconocido"},  // our own kind: "2" at byte 7
        IdentifyCase{"-TR2940-", "Desconocido"}, IdentifyCase{"", "Desconocido"},
        // Later rules win: "S...-" at byte 4 and "-" at byte 7 with a leading X.
        IdentifyCase{"X12S-56-", "Calbrex 1.2.S-56"}, IdentifyCase{"Xab-cde-", "Calbrex a.b.-cde"},
        IdentifyCase{"U12--LT-", "UPnP 1.2.-"}, IdentifyCase{"-LT1-23-", "libtorrent 1.-.2.3"}));

TEST(IdentifyClient, VersionBytesAreCopiedAsTheyStand) {
    uint8_t id[20] = {'-', 'A', 'Z', 0x01, 0xFF, '.', 0x00, '-'};
    const std::string name = Client::IdentifyClient(id);
    // Bytes 3 to 6 (0x01, 0xFF, '.', 0x00) are joined with dots: "\x01" "." "\xFF" "." "." "."
    // then a zero byte, 15 bytes in all. The trailing zero has to be added separately because a
    // literal would end there.
    EXPECT_EQ(name, std::string("Azureus \x01.\xFF...", 14) + std::string(1, '\0'));
}

}  // namespace
}  // namespace zelvora::test
