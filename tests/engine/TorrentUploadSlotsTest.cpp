/*
 * Checks UploadSlots against fake peers that keep an unchoked count and an upload queue.
 * RechokeTest gives peers download rates, unchokes or queues them by hand, then runs Rechoke with
 * a slot count and reads back the unchoked ids and the queue order. ShareTest runs Share to spread
 * a total upload allowance over the limits of unchoked peers. SpreadTest feeds Spread raw
 * allowance and rate arrays with worked expected values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/UploadSlots.h"

namespace zelvora::test {
namespace {

// The torrent's side of choking: unchoked count and upload queue, kept as the Client keeps
// them (choking joins the queue, unchoking leaves it; repeating a state does nothing).
struct Slots {
    // Must equal the number of peers whose weChoke is false; Choke and Unchoke keep it so, but
    // tests that push onto queue directly leave it alone.
    int32_t unchoked = 0;
    std::vector<struct FakePeer*> queue;
};

struct FakePeer {
    Slots* slots = nullptr;
    int id = 0;
    bool weChoke = true;
    bool interested = true;
    int32_t downloadRate = 0;
    int32_t uploadRate = 0;
    uint32_t limit = 0;

    bool WeChoke() const { return weChoke; }
    bool PeerInterested() const { return interested; }
    int32_t DownloadRate() const { return downloadRate; }
    int32_t UploadRate() const { return uploadRate; }
    uint32_t GetUploadLimit() const { return limit; }
    // Nonzero values under 1024 are raised to 1024, so 300 becomes 1024; 0 passes through
    // unchanged and means no limit.
    void SetUploadLimit(uint32_t value) { limit = value > 0 && value < 1024 ? 1024 : value; }
    void Choke() {
        if (weChoke)
            return;
        weChoke = true;
        --slots->unchoked;
        // The find keeps a peer from appearing twice when a test already queued it by hand.
        if (std::find(slots->queue.begin(), slots->queue.end(), this) == slots->queue.end()) {
            slots->queue.push_back(this);
        }
    }
    void Unchoke() {
        if (!weChoke)
            return;
        weChoke = false;
        ++slots->unchoked;
        std::erase(slots->queue, this);
    }
};

class RechokeTest : public ::testing::Test {
  protected:
    FakePeer& Add(int32_t downloadRate, bool interested = true) {
        peers_.push_back(std::make_unique<FakePeer>());
        FakePeer& peer = *peers_.back();
        peer.slots = &slots_;
        // Ids are indexes into peers_, so the vectors compared in tests are positions in insertion
        // order.
        peer.id = static_cast<int>(peers_.size()) - 1;
        peer.downloadRate = downloadRate;
        peer.interested = interested;
        return peer;
    }
    void Pass(int32_t slotCount) {
        std::vector<FakePeer*> all;
        for (auto& peer : peers_)
            all.push_back(peer.get());
        UploadSlots::Rechoke(all, slots_.queue, slots_.unchoked, slotCount);
    }
    std::vector<int> Unchoked() const {
        std::vector<int> ids;
        for (const auto& peer : peers_) {
            if (!peer->weChoke)
                ids.push_back(peer->id);
        }
        return ids;
    }
    std::vector<int> Queue() const {
        std::vector<int> ids;
        for (const FakePeer* peer : slots_.queue)
            ids.push_back(peer->id);
        return ids;
    }

    Slots slots_;
    std::vector<std::unique_ptr<FakePeer>> peers_;
};

// Peers 0 and 1 hold two of four slots; the two free slots go to 4 and then 2 from the queue head,
// and 3 keeps waiting.
TEST_F(RechokeTest, FreeSlotsGoToTheQueueInArrivalOrderAndThePassStops) {
    for (int i = 0; i < 5; ++i)
        Add(100 - i);
    peers_[0]->Unchoke();
    peers_[1]->Unchoke();
    for (int id : {4, 2, 3})
        slots_.queue.push_back(peers_[static_cast<std::size_t>(id)].get());
    Pass(4);
    EXPECT_EQ(Unchoked(), (std::vector<int>{0, 1, 2, 4}));
    EXPECT_EQ(Queue(), std::vector<int>{3});
    EXPECT_EQ(slots_.unchoked, 4);
}

TEST_F(RechokeTest, FullSlotsKeepTheFastestAndRotateTheLastOne) {
    for (int32_t rate : {50, 40, 30, 20, 10, 0})
        Add(rate).Unchoke();
    Pass(4);
    // 50, 40 and 30 stay; 20, 10 and 0 were choked in that order, and 20 waited longest.
    EXPECT_EQ(Unchoked(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(Queue(), (std::vector<int>{4, 5}));
    // The second pass chokes 20 again, which joins the tail behind 5, and 10, now the longest
    // waiter, takes the rotating slot.
    Pass(4);
    EXPECT_EQ(Unchoked(), (std::vector<int>{0, 1, 2, 4}));
    EXPECT_EQ(Queue(), (std::vector<int>{5, 3}));
}

TEST_F(RechokeTest, UninterestedPeersLoseTheirSlotEvenWhenFastest) {
    Add(1000, false).Unchoke();
    for (int32_t rate : {30, 20, 10})
        Add(rate).Unchoke();
    Add(5);  // interested, choked and waiting
    slots_.queue.push_back(peers_[4].get());
    // Peer 0 is choked and queued despite its rate, and waiting peer 4 takes the freed slot.
    Pass(4);
    EXPECT_EQ(Unchoked(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(Queue(), std::vector<int>{0});
}

TEST_F(RechokeTest, OneSlotRotatesThroughTheWaitingPeers) {
    Add(10);
    Add(20);
    slots_.queue = {peers_[0].get(), peers_[1].get()};
    // With one slot, each pass sends the holder to the queue tail and the head takes over, so 0
    // and 1 alternate.
    Pass(1);
    EXPECT_EQ(Unchoked(), std::vector<int>{0});
    Pass(1);
    EXPECT_EQ(Unchoked(), std::vector<int>{1});
    Pass(1);
    EXPECT_EQ(Unchoked(), std::vector<int>{0});
}

class ShareTest : public RechokeTest {
  protected:
    void Share(int32_t share) {
        std::vector<FakePeer*> all;
        for (auto& peer : peers_)
            all.push_back(peer.get());
        UploadSlots::Share(all, slots_.unchoked, share);
    }
};

TEST_F(ShareTest, UnusedAllowanceIsReclaimedAndTheShareSpreadEvenly) {
    FakePeer& first = Add(0);
    FakePeer& second = Add(0);
    first.Unchoke();
    second.Unchoke();
    first.limit = second.limit = 10000;
    first.uploadRate = 2000;
    second.uploadRate = 10000;
    // The expected limits fit averaging each limit with its rate, giving 6000 and 10000, then
    // splitting the 14000 left of 30000 evenly: 13000 and 17000.
    Share(30000);
    EXPECT_EQ(first.limit, 13000u);
    EXPECT_EQ(second.limit, 17000u);
}

TEST_F(ShareTest, SmallerShareLowersEveryLimitButNeverToZero) {
    FakePeer& a = Add(0);
    FakePeer& b = Add(0);
    FakePeer& choked = Add(0);
    a.Unchoke();
    b.Unchoke();
    a.limit = 8000;
    b.limit = 1500;
    a.uploadRate = 8000;
    b.uploadRate = 1500;
    choked.limit = 777;
    Share(6000);  // (6000 - 9500) / 2 = -1750 each: 6250, and 1500 keeps its value
    EXPECT_EQ(a.limit, 6250u);
    EXPECT_EQ(b.limit, 1500u);
    EXPECT_EQ(choked.limit, 777u);  // only unchoked peers share

    Share(0);  // no limit at all, for every peer
    EXPECT_EQ(a.limit, 0u);
    EXPECT_EQ(b.limit, 0u);
    EXPECT_EQ(choked.limit, 0u);
}

TEST_F(ShareTest, NothingHappensWithoutUnchokedPeers) {
    FakePeer& choked = Add(0);
    choked.limit = 4096;
    // Even Share(0), which elsewhere clears every limit, leaves it untouched when no peer is
    // unchoked.
    Share(0);
    Share(50000);
    EXPECT_EQ(choked.limit, 4096u);
}

// allowances and rates are parallel per-entry arrays; expected is allowances after Spread with
// total; label names the instance.
struct SpreadCase {
    const char* label = "";
    std::vector<int32_t> allowances;
    std::vector<int32_t> rates;
    int32_t total = 0;
    std::vector<int32_t> expected;
};

class SpreadTest : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(SpreadTest, MatchesTheWorkedExamples) {
    const SpreadCase& c = GetParam();
    std::vector<int32_t> allowances = c.allowances;
    UploadSlots::Spread(allowances.data(), c.rates.data(), allowances.size(), c.total);
    EXPECT_EQ(allowances, c.expected);
}

// In negative_keeps_value, the averages 100 and 9000 leave (1000 - 9100) / 2 = -4050 each, so 100
// would drop below zero and keeps its value, while 9000 becomes 4950. In huge_values_do_not_wrap,
// the two allowances sum past the int32 maximum.
INSTANTIATE_TEST_SUITE_P(
    Examples, SpreadTest,
    ::testing::Values(
        SpreadCase{"two_torrents_over_the_limit", {4000, 8000}, {4000, 2000}, 10240, {4620, 5620}},
        SpreadCase{"one_idle_torrent", {0}, {0}, 10240, {10240}},
        SpreadCase{"two_peers_reclaim", {10000, 10000}, {2000, 10000}, 30000, {13000, 17000}},
        SpreadCase{"negative_keeps_value", {100, 9000}, {100, 9000}, 1000, {100, 4950}},
        SpreadCase{"huge_values_do_not_wrap",
                   {2000000000, 2000000000},
                   {0, 0},
                   2147483647,
                   {1073741824, 1073741824}}),
    [](const auto& test) { return std::string(test.param.label); });

}  // namespace
}  // namespace zelvora::test
