/*
 * Runs bencoded announce replies through TrackerReply::Parse and checks the status, which peers
 * are kept and in what order. The table test turns each ReplyCase into (address, port) pairs and
 * compares them in order. Separate tests cover the refusal text, kept peer ids, the kMaxPeers cap
 * shared by "peers" and "peers6", the announce delay derived from "interval", and
 * IsUsablePeerAddress on its own. The helpers build three peer forms: dictionary lists, 6-byte
 * compact records and 18-byte "peers6" entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "engine/TrackerReply.h"
#include "support/MetainfoWriter.h"

namespace zelvora {
namespace {

using test::Bencode;
using test::BValue;
using Status = TrackerReply::Status;

// The ip and port are BValues rather than typed fields, so cases can pass a text port, a list or
// an out-of-range number and see the entry dropped.
BValue Peer(BValue ip, BValue port) {
    return BValue::Dict{{"ip", ip}, {"port", port}};
}
// Keys are listed as "ip", "peer id", "port", which is byte order, the order bencoded dictionaries
// use.
BValue PeerWithId(BValue ip, BValue port, std::string id) {
    return BValue::Dict{{"ip", ip}, {"peer id", id}, {"port", port}};
}

// The interval defaults to a valid 1800 so that cases about peers are not also testing the
// interval.
std::string DictionaryReply(BValue::List peers, int64_t interval = 1800) {
    return Bencode(BValue::Dict{{"interval", interval}, {"peers", std::move(peers)}});
}

std::string Compact(std::initializer_list<std::array<uint8_t, 6>> records,
                    std::string_view tail = {}) {
    std::string packed;
    for (const auto& record : records)
        packed.append(record.begin(), record.end());
    // Raw bytes appended after the whole records let a case end the string with a partial record.
    packed += tail;
    return Bencode(BValue::Dict{{"interval", 900}, {"peers", packed}});
}

// One 18-byte "peers6" entry: the address's leading bytes (the rest zero), then its last two
// bytes and the port.
std::string Entry6(std::initializer_list<uint8_t> head, uint8_t last2a, uint8_t last2b,
                   uint16_t port) {
    // The layout is 16 address bytes (offsets 0–15) followed by a 2-byte port at 16–17. The head
    // is copied first and bytes 14–15 are written afterwards, so a head of at most 14 bytes is
    // left intact. For example Entry6({0x20,0x01},0,9,9) encodes 2001::9 on port 9.
    std::string entry(18, '\0');
    std::copy(head.begin(), head.end(), entry.begin());
    entry[14] = static_cast<char>(last2a);
    entry[15] = static_cast<char>(last2b);
    // The high byte comes first, which is network byte order.
    entry[16] = static_cast<char>(port >> 8);
    entry[17] = static_cast<char>(port & 0xFF);
    return entry;
}

// ::ffff:a.b.c.d, an IPv4 peer written as IPv6.
std::string Mapped6(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    std::string entry = Entry6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b}, c, d, port);
    return entry;
}

// Appending to the end keeps the keys in order, because "peers6" sorts after both "interval" and
// "peers".
std::string WithPeers6(BValue::Dict reply, std::string packed6) {
    reply.emplace_back("peers6", std::move(packed6));
    return Bencode(std::move(reply));
}

using Endpoints = std::vector<std::pair<std::string, uint16_t>>;

// The name becomes the gtest parameter name, so it may hold only identifier characters.
struct ReplyCase {
    const char* name;
    std::string body;
    Status status;
    Endpoints peers;  // in reply order
};

class TrackerReplyTableTest : public ::testing::TestWithParam<ReplyCase> {};

// Duplicates and order are compared exactly, because Parse is expected to pass on every usable
// entry unchanged.
TEST_P(TrackerReplyTableTest, KeepsOnlyUsablePeersInReplyOrder) {
    const ReplyCase& c = GetParam();
    TrackerReply reply = TrackerReply::Parse(c.body);
    // The failure reason is printed on a mismatch, which shows why a case expected to be accepted
    // was refused.
    EXPECT_EQ(reply.GetStatus(), c.status) << reply.FailureReason();
    Endpoints got;
    for (const TrackerPeer& peer : reply.Peers())
        got.emplace_back(peer.address, peer.port);
    EXPECT_EQ(got, c.peers);
}

// Worked values for the table: 0xC8D5 is port 51413. In the skipped-ports case only 65535 is kept,
// since 0, 65536, -1, "12ab" and a list are all rejected. In the partial-tail case the two bytes
// "\x0a\x01" do not make a 6-byte record, so they are dropped. A "failure reason" key causes the
// listed peers to be ignored. A body that breaks after one valid peer yields no peers at all. The
// dotted "peers.N" keys and "peers6" given as a list name no peers.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackerReplyTableTest,
    ::testing::Values(
        ReplyCase{"DictionaryForm",
                  DictionaryReply({Peer("10.0.0.1", 6881), Peer("peer-2.example.org", 51413)}),
                  Status::Accepted,
                  {{"10.0.0.1", 6881}, {"peer-2.example.org", 51413}}},
        ReplyCase{"DuplicatesStayForTheTorrentToSkip",
                  DictionaryReply({Peer("10.0.0.1", 1), Peer("10.0.0.2", 2), Peer("10.0.0.1", 1)}),
                  Status::Accepted,
                  {{"10.0.0.1", 1}, {"10.0.0.2", 2}, {"10.0.0.1", 1}}},
        ReplyCase{"PortAsDigitText",
                  DictionaryReply({Peer("10.0.0.1", "6881")}),
                  Status::Accepted,
                  {{"10.0.0.1", 6881}}},
        ReplyCase{"UnusablePortsSkipped",
                  DictionaryReply({Peer("10.0.0.1", 0), Peer("10.0.0.2", 65536),
                                   Peer("10.0.0.3", -1), Peer("10.0.0.4", "12ab"),
                                   Peer("10.0.0.5", BValue::List{}), Peer("10.0.0.6", 65535)}),
                  Status::Accepted,
                  {{"10.0.0.6", 65535}}},
        ReplyCase{
            "UnusableAddressesSkipped",
            DictionaryReply({Peer("", 1), Peer("1.2.3", 2), Peer("300.1.1.1", 3),
                             Peer("two words", 4), Peer("a..b", 5), Peer("-a.example", 6),
                             Peer(std::string("10.0.0.1\0evil", 13), 7), Peer("0.0.0.0", 8),
                             Peer("255.255.255.255", 9), Peer("224.0.0.1", 10), Peer("../etc", 11),
                             Peer(BValue::List{"10.0.0.1"}, 12), Peer("localhost", 13)}),
            Status::Accepted,
            {{"localhost", 13}}},
        ReplyCase{"EntriesMissingAFieldSkipped",
                  DictionaryReply({BValue::Dict{{"ip", "10.0.0.1"}}, BValue::Dict{{"port", 6881}},
                                   "not a dictionary", Peer("10.0.0.9", 9)}),
                  Status::Accepted,
                  {{"10.0.0.9", 9}}},
        ReplyCase{"EmptyPeerList", DictionaryReply({}), Status::Accepted, {}},
        ReplyCase{"NoPeersKey", Bencode(BValue::Dict{{"interval", 60}}), Status::Accepted, {}},
        ReplyCase{"CompactForm",
                  Compact({{{127, 0, 0, 1, 0x1A, 0xE1}}, {{192, 168, 1, 20, 0xC8, 0xD5}}}),
                  Status::Accepted,
                  {{"127.0.0.1", 6881}, {"192.168.1.20", 51413}}},
        ReplyCase{"CompactSkipsPortZeroAndNonUnicast",
                  Compact({{{10, 0, 0, 1, 0, 0}},
                           {{0, 0, 0, 0, 0x1A, 0xE1}},
                           {{255, 255, 255, 255, 0x1A, 0xE1}},
                           {{10, 0, 0, 2, 0x00, 0x01}}}),
                  Status::Accepted,
                  {{"10.0.0.2", 1}}},
        ReplyCase{"CompactDropsTrailingPartialRecord",
                  Compact({{{10, 0, 0, 3, 0, 80}}}, "\x0a\x01"),
                  Status::Accepted,
                  {{"10.0.0.3", 80}}},
        ReplyCase{"Refusal",
                  Bencode(BValue::Dict{{"failure reason", "Requested download is not authorized"},
                                       {"peers", BValue::List{Peer("10.0.0.1", 1)}}}),
                  Status::Refused,
                  {}},
        ReplyCase{"MalformedAfterAPeer",
                  "d8:intervali60e5:peersld2:ip8:10.0.0.14:porti6881eeXe",
                  Status::Refused,
                  {}},
        ReplyCase{"NotBencodeAtAll", "<html>502 Bad Gateway</html>", Status::Refused, {}},
        ReplyCase{"CountKeyWrittenByTheTrackerNamesNothing",
                  "d11:peers.counti2000000000e10:peers.0.ip8:10.0.0.112:peers.0.porti1ee",
                  Status::Accepted,
                  {{"10.0.0.1", 1}}},
        ReplyCase{"IndexWithLeadingZeroIsNotAnItem",
                  "d11:peers.00.ip8:10.0.0.95:peersld2:ip8:10.0.0.14:porti1eeee",
                  Status::Accepted,
                  {{"10.0.0.1", 1}}},
        ReplyCase{"Peers6FollowCompactIpv4Peers",
                  WithPeers6(BValue::Dict{{"interval", 900},
                                          {"peers", std::string("\x0a\0\0\x01\x1a\xe1", 6)}},
                             Entry6({}, 0, 1, 6881) + Entry6({0x20, 0x01, 0x0d, 0xb8}, 0, 5, 80)),
                  Status::Accepted,
                  {{"10.0.0.1", 6881}, {"::1", 6881}, {"2001:db8::5", 80}}},
        ReplyCase{"Peers6BesideDictionaryPeers",
                  WithPeers6(BValue::Dict{{"interval", 900},
                                          {"peers", BValue::List{Peer("10.0.0.1", 1)}}},
                             Entry6({0xfd, 0x00}, 0, 2, 2)),
                  Status::Accepted,
                  {{"10.0.0.1", 1}, {"fd00::2", 2}}},
        ReplyCase{"Peers6AloneSkipsUnusableEntriesAndPartialTail",
                  WithPeers6(BValue::Dict{{"interval", 900}},
                             Entry6({}, 0, 0, 6881) +                 // ::
                                 Entry6({0xff, 0x02}, 0, 1, 6881) +   // multicast
                                 Entry6({0x20, 0x01}, 0, 1, 0) +      // port 0
                                 Mapped6(0, 0, 0, 0, 6881) +          // ::ffff:0.0.0.0
                                 Mapped6(255, 255, 255, 255, 6881) +  // broadcast
                                 Mapped6(10, 0, 0, 7, 7) +            // plain IPv4 peer
                                 Entry6({0x20, 0x01}, 0, 9, 9) + "\x20\x01\0"),
                  Status::Accepted,
                  {{"10.0.0.7", 7}, {"2001::9", 9}}},
        ReplyCase{
            "Peers6OfAnotherTypeNamesNothing",
            Bencode(BValue::Dict{{"interval", 900}, {"peers6", BValue::List{Peer("::1", 1)}}}),
            Status::Accepted,
            {}},
        ReplyCase{"DictionaryIpv6TextInOneSpelling",
                  DictionaryReply({Peer("2001:db8::1", 1), Peer("2001:0DB8:0:0::2", 2),
                                   Peer("::ffff:10.0.0.1", 3), Peer("::", 4), Peer("ff02::1", 5),
                                   Peer("[::1]", 6), Peer("fe80::1%eth0", 7),
                                   Peer("::ffff:0.0.0.0", 8), Peer("1::2::3", 9), Peer("::1", 10)}),
                  Status::Accepted,
                  {{"2001:db8::1", 1}, {"2001:db8::2", 2}, {"10.0.0.1", 3}, {"::1", 10}}},
        ReplyCase{"OverlongPeerIdSkipsOnlyItsEntry",
                  DictionaryReply({PeerWithId("10.0.0.1", 1, std::string(20, 'a')),
                                   PeerWithId("10.0.0.2", 2, std::string(21, 'b')),
                                   PeerWithId("10.0.0.3", 3, std::string(19, 'c'))}),
                  Status::Accepted,
                  {{"10.0.0.1", 1}, {"10.0.0.3", 3}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A refusal reports the tracker's own text verbatim. A body that is not valid bencode is also
// Refused, with a non-empty reason produced by the parser.
TEST(TrackerReplyTest, RefusalCarriesTheTrackersTextAndMalformedTheReadersText) {
    TrackerReply refused =
        TrackerReply::Parse(Bencode(BValue::Dict{{"failure reason", "torrent no registrado"}}));
    EXPECT_EQ(refused.FailureReason(), "torrent no registrado");

    // The body fails right after the "interval" key, where 'X' cannot begin a bencoded value.
    TrackerReply malformed = TrackerReply::Parse("d8:intervalXe");
    EXPECT_EQ(malformed.GetStatus(), Status::Refused);
    EXPECT_FALSE(malformed.FailureReason().empty());
}

// An id is stored only when the entry carries one, and compact records never carry one.
TEST(TrackerReplyTest, PeerIdsAreKeptWhenGivenAndAbsentOtherwise) {
    // The 8-character prefix plus 12 raw bytes make 20. The literal is split after "\xff" because
    // otherwise the hex escape would swallow the following "abcdef". The explicit length is needed
    // to keep the embedded NUL.
    const std::string id = "-AR1360-" + std::string(
                                            "\0\x01\xff"
                                            "abcdefghi",
                                            12);
    TrackerReply reply =
        TrackerReply::Parse(DictionaryReply({PeerWithId("10.0.0.1", 1, id), Peer("10.0.0.2", 2)}));
    ASSERT_EQ(reply.Peers().size(), 2u);
    ASSERT_TRUE(reply.Peers()[0].peerId.has_value());
    // The id is compared byte for byte, so the NUL and 0xff bytes must survive parsing.
    EXPECT_EQ(std::string(reply.Peers()[0].peerId->begin(), reply.Peers()[0].peerId->end()), id);
    EXPECT_FALSE(reply.Peers()[1].peerId.has_value());

    TrackerReply compact = TrackerReply::Parse(Compact({{{10, 0, 0, 1, 0, 1}}}));
    ASSERT_EQ(compact.Peers().size(), 1u);
    EXPECT_FALSE(compact.Peers()[0].peerId.has_value());
}

// Every peer kept becomes a connection attempt: a reply naming tens of thousands gives the
// first few hundred, in the tracker's order, in either form.
TEST(TrackerReplyTest, LongPeerListsAreCutToTheBound) {
    // 50000 entries, far more than kMaxPeers, are built identically in both forms so that the cut
    // can be checked on each.
    constexpr int kListed = 50000;
    BValue::List listed;
    std::string packed;
    for (int i = 0; i < kListed; ++i) {
        // Entry i becomes 10.1.(i>>8).(i&0xFF), so i = 300 gives 10.1.1.44.
        const auto high = static_cast<uint8_t>(i >> 8);
        const auto low = static_cast<uint8_t>(i & 0xFF);
        listed.push_back(Peer("10.1." + std::to_string(high) + "." + std::to_string(low), 1000));
        // 0x03E8 is port 1000, the same port the dictionary entries use.
        const uint8_t record[6] = {10, 1, high, low, 0x03, 0xE8};
        packed.append(reinterpret_cast<const char*>(record), sizeof record);
    }
    const std::string bodies[] = {DictionaryReply(std::move(listed)),
                                  Bencode(BValue::Dict{{"interval", 900}, {"peers", packed}})};
    for (const std::string& body : bodies) {
        TrackerReply reply = TrackerReply::Parse(body);
        ASSERT_EQ(reply.Peers().size(), TrackerReply::kMaxPeers);
        // The last kept address is 10.1.0.(kMaxPeers-1). That holds only while kMaxPeers is at
        // most 256, because past that the high byte would no longer be 0.
        EXPECT_EQ(reply.Peers().front().address, "10.1.0.0");
        EXPECT_EQ(reply.Peers().back().address,
                  "10.1.0." + std::to_string(TrackerReply::kMaxPeers - 1));
    }
}

// The bound counts both lists together: IPv6 peers fill what the IPv4 ones leave.
TEST(TrackerReplyTest, Peers6ShareTheBoundWithPeers) {
    // The IPv4 records leave 50 slots for peers6. The uint8_t cast on i assumes kMaxPeers - 50
    // stays below 256.
    const std::size_t ipv4Count = TrackerReply::kMaxPeers - 50;
    std::string packed;
    for (std::size_t i = 0; i < ipv4Count; ++i) {
        const uint8_t record[6] = {10, 2, 0, static_cast<uint8_t>(i), 0x03, 0xE8};
        packed.append(reinterpret_cast<const char*>(record), sizeof record);
    }
    std::string packed6;
    // Entry i encodes 2001::i on port 1. Counting starts at 1, so entry i = 0 (2001::, which has a
    // zero port-free suffix) is never built, and the 20000 entries far exceed any remaining room.
    for (int i = 1; i <= 20000; ++i)
        packed6 += Entry6({0x20, 0x01}, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 1);
    // The first pass uses the IPv4 list. The second pass uses an empty "peers" string, so peers6
    // alone must fill the whole bound.
    for (const std::string& peers : {packed, std::string()}) {
        TrackerReply reply = TrackerReply::Parse(
            WithPeers6(BValue::Dict{{"interval", 900}, {"peers", peers}}, packed6));
        ASSERT_EQ(reply.Peers().size(), TrackerReply::kMaxPeers);
        // The IPv6 entries kept are whatever the IPv4 records leave, and the last one kept is
        // 2001::<that count in hex>. For example, 50 IPv6 peers end at 2001::32.
        const std::size_t ipv6Count = TrackerReply::kMaxPeers - peers.size() / 6;
        EXPECT_EQ(
            reply.Peers().back().address, "2001::" + [&] {
                char hex[8];
                // %zx writes lowercase hex with no leading zeros, matching compressed IPv6 text.
                std::snprintf(hex, sizeof hex, "%zx", ipv6Count);
                return std::string(hex);
            }());
    }
}

struct IntervalCase {
    // Since -1 marks an absent key, a case for the literal value -1 is not possible here; -5
    // covers negative values instead.
    int64_t interval;  // -1: no interval key
    int32_t delayMs;
};

class TrackerReplyIntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(TrackerReplyIntervalTest, NextAnnounceDelay) {
    const IntervalCase& c = GetParam();
    // The body is built by hand so the interval key can be left out. "5:peerslee" adds an empty
    // peer list and closes the dictionary.
    std::string body = "d";
    if (c.interval != -1)
        body += "8:interval" + test::BencodeInt(c.interval);
    body += "5:peerslee";
    EXPECT_EQ(TrackerReply::Parse(body).NextAnnounceDelayMs(), c.delayMs);
}

// The delay is seconds × 1000. A missing, zero or negative interval falls back to 300000. 3000000
// s × 1000 = 3e9, which is above INT32_MAX, so it is clamped to 2147483647.
INSTANTIATE_TEST_SUITE_P(Cases, TrackerReplyIntervalTest,
                         ::testing::Values(IntervalCase{1800, 1800000}, IntervalCase{-1, 300000},
                                           IntervalCase{0, 300000}, IntervalCase{1, 1000},
                                           IntervalCase{-5, 300000},
                                           // Beyond what a millisecond timer can hold.
                                           IntervalCase{3000000, 2147483647}));

// Host names must have no trailing dot and labels of at most 63 characters. IPv6 text may not be
// bracketed. A port suffix is rejected, and so is dotted text with leading zeros.
TEST(TrackerReplyTest, HostNamesAndAddresses) {
    EXPECT_TRUE(IsUsablePeerAddress("127.0.0.1"));
    EXPECT_TRUE(IsUsablePeerAddress("seed.example.org"));
    EXPECT_TRUE(IsUsablePeerAddress("xn--bcher-kva.example"));
    EXPECT_FALSE(IsUsablePeerAddress("example.org."));
    EXPECT_FALSE(IsUsablePeerAddress(std::string(64, 'a') + ".example"));
    EXPECT_TRUE(IsUsablePeerAddress("::1"));
    EXPECT_TRUE(IsUsablePeerAddress("2001:db8::1"));
    EXPECT_TRUE(IsUsablePeerAddress("::ffff:10.0.0.1"));
    EXPECT_FALSE(IsUsablePeerAddress("::"));
    EXPECT_FALSE(IsUsablePeerAddress("ff02::1"));
    EXPECT_FALSE(IsUsablePeerAddress("::ffff:255.255.255.255"));
    EXPECT_FALSE(IsUsablePeerAddress("[::1]"));
    EXPECT_FALSE(IsUsablePeerAddress("host:80"));
    EXPECT_FALSE(IsUsablePeerAddress("01.02.03.04"));
}

}  // namespace
}  // namespace zelvora
