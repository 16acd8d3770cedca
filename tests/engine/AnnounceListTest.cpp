// The order in which a torrent's trackers are asked: tiers top to bottom, the tracker that
// answered first in its tier, and a lower tier only after the whole tier above failed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/Lexicon.h"
#include "engine/AnnounceList.h"
#include "support/MetainfoWriter.h"

namespace zelvora {
namespace {

using Tiers = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// One announce as a torrent makes it: trackers in order until one answers, which is promoted.
// Returns the trackers asked.
Names AnnounceOnce(AnnounceList& list, const std::set<std::string>& answering) {
    Names asked;
    for (const AnnounceList::Attempt& attempt : list.Attempts()) {
        asked.push_back(attempt.url);
        if (answering.contains(attempt.url)) {
            list.Promote(attempt.url);
            break;
        }
    }
    return asked;
}

struct RoundCase {
    const char* name;
    Tiers tiers;
    std::set<std::string> answering;
    Names firstRound;   // asked by the first announce
    Names secondRound;  // asked by the next one, the same trackers still answering
    std::string inUse;  // after both
};

class AnnounceListRoundTest : public ::testing::TestWithParam<RoundCase> {};

TEST_P(AnnounceListRoundTest, AsksInTierOrderAndPromotesTheAnsweringTracker) {
    const RoundCase& c = GetParam();
    AnnounceList list(c.tiers);
    EXPECT_EQ(AnnounceOnce(list, c.answering), c.firstRound);
    EXPECT_EQ(AnnounceOnce(list, c.answering), c.secondRound);
    EXPECT_EQ(list.InUse(), c.inUse);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnnounceListRoundTest,
    ::testing::Values(
        RoundCase{"FirstAnswers", {{"a", "b"}, {"c"}}, {"a", "b", "c"}, {"a"}, {"a"}, "a"},
        RoundCase{"SecondOfTierMovesToFront",
                  {{"a", "b", "c"}, {"d"}},
                  {"c"},
                  {"a", "b", "c"},
                  {"c"},
                  "c"},
        // A lower tier's tracker is promoted within its own tier only: the upper tier is
        // still tried first at the next announce.
        RoundCase{"LowerTierOnlyAfterUpperFailed",
                  {{"a", "b"}, {"c", "d"}},
                  {"d"},
                  {"a", "b", "c", "d"},
                  {"a", "b", "d"},
                  "d"},
        RoundCase{"NoneAnswers", {{"a"}, {"b"}}, {}, {"a", "b"}, {"a", "b"}, "a"},
        RoundCase{"EmptyEntriesAndTiersAreLeftOut",
                  {{}, {"", "a"}, {"b"}},
                  {"b"},
                  {"a", "b"},
                  {"a", "b"},
                  "b"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(AnnounceListTest, OnlyTheLastAttemptHasNoFallback) {
    AnnounceList list(Tiers{{"a", "b"}, {"c"}});
    std::vector<AnnounceList::Attempt> attempts = list.Attempts();
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_EQ(attempts[0].tier, 0u);
    EXPECT_TRUE(attempts[0].hasFallback);
    EXPECT_EQ(attempts[1].tier, 0u);
    EXPECT_TRUE(attempts[1].hasFallback);
    EXPECT_EQ(attempts[2].tier, 1u);
    EXPECT_FALSE(attempts[2].hasFallback);
}

Lexicon Parsed(const test::BValue::Dict& top) {
    Lexicon lexicon;
    lexicon.Parse(test::Bencode(test::BValue(top)));
    return lexicon;
}

struct MetainfoCase {
    const char* name;
    test::BValue::Dict top;
    Tiers expected;  // with a shuffle that keeps every tier as written
};

class AnnounceListMetainfoTest : public ::testing::TestWithParam<MetainfoCase> {};

TEST_P(AnnounceListMetainfoTest, ReadsTheListOrFallsBackToAnnounce) {
    const MetainfoCase& c = GetParam();
    AnnounceList list =
        AnnounceList::FromMetainfo(Parsed(c.top), [](std::size_t bound) { return bound - 1; });
    EXPECT_EQ(list.Tiers(), c.expected);
}

using test::BValue;
INSTANTIATE_TEST_SUITE_P(
    Cases, AnnounceListMetainfoTest,
    ::testing::Values(
        MetainfoCase{"AnnounceAlone", {{"announce", "http://a/announce"}}, {{"http://a/announce"}}},
        MetainfoCase{"ListWins",
                     {{"announce", "http://a/announce"},
                      {"announce-list", BValue::List{BValue::List{"udp://b:1", "http://c/x"},
                                                     BValue::List{"http://a/announce"}}}},
                     {{"udp://b:1", "http://c/x"}, {"http://a/announce"}}},
        MetainfoCase{
            "EmptyListMeansAnnounce",
            {{"announce", "http://a/announce"}, {"announce-list", BValue::List{BValue::List{}}}},
            {{"http://a/announce"}}},
        MetainfoCase{"RepeatsInATierCountOnce",
                     {{"announce-list", BValue::List{BValue::List{"http://a", "http://a"}}}},
                     {{"http://a"}}},
        // Nothing usable: the (empty) announce text is still asked, so its failure shows.
        MetainfoCase{"NoTrackerAtAll", {{"comment", "x"}}, {{""}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// The shuffle mixes each tier within itself, never across tiers.
TEST(AnnounceListTest, ShuffleStaysWithinEachTier) {
    const Lexicon metainfo = Parsed(
        {{"announce-list", BValue::List{BValue::List{"a", "b", "c"}, BValue::List{"d", "e"}}}});
    AnnounceList list =
        AnnounceList::FromMetainfo(metainfo, [](std::size_t) { return std::size_t{0}; });
    const Tiers tiers = list.Tiers();
    ASSERT_EQ(tiers.size(), 2u);
    EXPECT_EQ(tiers[0], (Names{"b", "c", "a"}));
    EXPECT_EQ(tiers[1], (Names{"e", "d"}));
}

}  // namespace
}  // namespace zelvora
