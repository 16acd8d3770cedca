/*
 * Checks AppendCompactPeers against a table of packed tracker peer lists, each case giving an
 * address family, the packed bytes, a limit and the address and port pairs expected in order. One
 * parameterised test decodes each case into a fresh vector, compares the pairs and expects no peer
 * id on any decoded peer. The cases cover IPv4 and IPv6 entries, trailing partial entries, entries
 * that are skipped, the limit and empty input.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/CompactPeers.h"

namespace zelvora {
namespace {

using Endpoints = std::vector<std::pair<std::string, uint16_t>>;

// Each int is cast to char, so byte values up to 255 such as 0xe1 fit into the string.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

// Pads the given address bytes with zeros to 16 and appends the port high byte first, giving one
// 18-byte entry; {0x20, 0x01, 0x0d, 0xb8} with port 0, 80 decodes as "2001:db8::" port 80 in the
// Ipv6 case.
std::string Ipv6Entry(std::initializer_list<int> address, int portHigh, int portLow) {
    std::string entry = Bytes(address);
    entry.resize(16, '\0');
    return entry + Bytes({portHigh, portLow});
}

// The port bytes 0x1a, 0xe1 give 26 * 256 + 225 = 6881, the port every case expects for this
// entry.
const std::string kLoopback6 =
    Ipv6Entry({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0x1a, 0xe1);
const std::string kDocumentation6 = Ipv6Entry({0x20, 0x01, 0x0d, 0xb8}, 0, 80);

struct CompactCase {
    const char* name;
    AddressFamily family;
    std::string packed;
    std::size_t limit;
    Endpoints expected;
};

class CompactPeersTest : public ::testing::TestWithParam<CompactCase> {};

TEST_P(CompactPeersTest, DecodesUsableEntriesInOrder) {
    const CompactCase& c = GetParam();
    std::vector<TrackerPeer> peers;
    // The vector starts empty, so everything in `got` comes from this case's bytes alone.
    AppendCompactPeers(c.packed, c.family, c.limit, peers);
    Endpoints got;
    for (const TrackerPeer& peer : peers) {
        got.emplace_back(peer.address, peer.port);
        EXPECT_FALSE(peer.peerId.has_value());
    }
    EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompactPeersTest,
    ::testing::Values(CompactCase{"Ipv4",
                                  AddressFamily::Ipv4,
                                  Bytes({127, 0, 0, 1, 0x1a, 0xe1, 10, 0, 0, 2, 0, 1}),
                                  10,
                                  {{"127.0.0.1", 6881}, {"10.0.0.2", 1}}},
                      CompactCase{"Ipv4TrailingPartialEntryIgnored",
                                  AddressFamily::Ipv4,
                                  Bytes({10, 0, 0, 1, 0, 5, 10, 0, 0}),
                                  10,
                                  {{"10.0.0.1", 5}}},
                      CompactCase{"Ipv4PortZeroAndNonUnicastSkipped",
                                  AddressFamily::Ipv4,
                                  Bytes({10, 0, 0, 1,   0,   0,   0,   1, 2, 3,  0, 9, 224, 0, 0,
                                         1,  0, 9, 255, 255, 255, 255, 0, 9, 10, 0, 0, 4,   0, 9}),
                                  10,
                                  {{"10.0.0.4", 9}}},
                      CompactCase{"Ipv4LimitStopsDecoding",
                                  AddressFamily::Ipv4,
                                  Bytes({10, 0, 0, 1, 0, 1, 10, 0, 0, 2, 0, 2, 10, 0, 0, 3, 0, 3}),
                                  2,
                                  {{"10.0.0.1", 1}, {"10.0.0.2", 2}}},
                      CompactCase{"Ipv6",
                                  AddressFamily::Ipv6,
                                  kLoopback6 + kDocumentation6,
                                  10,
                                  {{"::1", 6881}, {"2001:db8::", 80}}},
                      CompactCase{"Ipv6UnspecifiedMulticastAndPortZeroSkipped",
                                  AddressFamily::Ipv6,
                                  Ipv6Entry({}, 0, 1) + Ipv6Entry({0xff, 0x02}, 0, 1) +
                                      Ipv6Entry({0x20, 0x01}, 0, 0) + kLoopback6,
                                  10,
                                  {{"::1", 6881}}},
                      CompactCase{"Ipv6TrailingPartialEntryIgnored",
                                  AddressFamily::Ipv6,
                                  kLoopback6 + kLoopback6.substr(0, 17),
                                  10,
                                  {{"::1", 6881}}},
                      CompactCase{"Empty", AddressFamily::Ipv6, "", 10, {}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zelvora
