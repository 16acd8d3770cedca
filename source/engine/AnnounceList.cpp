/*
 * Holds a torrent's tracker URLs as ordered tiers read from metainfo, each tier shuffled once, and
 * the order in which announces try them. Attempts flattens the tiers into one list, Promote
 * records the tracker that answered and moves it to the front of its tier, and InUse names that
 * tracker or else the first one to try. Every member reads or writes the tiers under the mutex,
 * and the moves lock the source as well.
 */
#include "engine/AnnounceList.h"

#include <algorithm>
#include <utility>

#include "core/Format.h"
#include "core/Lexicon.h"

namespace zelvora {

namespace {

// Each tracker costs an attempt per announce; a metainfo naming more is cut here.
constexpr std::size_t kMaxTrackers = 64;

// For tier t, reads announce-list.t.count and the keys announce-list.t.i. Empty URLs and repeats
// within a tier are skipped, but repeats across tiers are kept. Reading stops once 64 URLs are
// taken, keeping the partly read tier; tiers left empty are still returned and dropped by the
// constructor.
std::vector<std::vector<std::string>> ReadTiers(const Lexicon& metainfo) {
    std::vector<std::vector<std::string>> tiers;
    std::size_t total = 0;
    const int32_t tierCount = metainfo.GetInt("announce-list.count");
    for (int32_t t = 0; t < tierCount && total < kMaxTrackers; ++t) {
        const std::string tierKey = StringPrintf("announce-list.%d", t);
        const int32_t count = metainfo.GetInt(tierKey + ".count");
        std::vector<std::string> tier;
        for (int32_t i = 0; i < count && total < kMaxTrackers; ++i) {
            std::string url = metainfo.GetString(StringPrintf("%s.%d", tierKey.c_str(), i));
            if (!url.empty() && std::find(tier.begin(), tier.end(), url) == tier.end()) {
                tier.push_back(std::move(url));
                ++total;
            }
        }
        tiers.push_back(std::move(tier));
    }
    return tiers;
}

// Fisher-Yates shuffle: draw(i) must return an index below i. For three URLs it draws with i = 3,
// then i = 2.
void Shuffle(std::vector<std::string>& tier, const AnnounceList::Draw& draw) {
    for (std::size_t i = tier.size(); i > 1; --i)
        std::swap(tier[i - 1], tier[draw(i)]);
}

}  // namespace

// Removes empty URLs, then any tier left empty, so every stored tier has a front().
AnnounceList::AnnounceList(std::vector<std::vector<std::string>> tiers) {
    for (auto& tier : tiers) {
        std::erase(tier, std::string());
        if (!tier.empty())
            tiers_.push_back(std::move(tier));
    }
}

AnnounceList::AnnounceList(AnnounceList&& other) noexcept {
    std::lock_guard lock(other.mutex_);
    tiers_ = std::move(other.tiers_);
    answered_ = std::move(other.answered_);
}

AnnounceList& AnnounceList::operator=(AnnounceList&& other) noexcept {
    if (this != &other) {
        // scoped_lock takes both mutexes without deadlocking against a move running the other way.
        std::scoped_lock lock(mutex_, other.mutex_);
        tiers_ = std::move(other.tiers_);
        answered_ = std::move(other.answered_);
    }
    return *this;
}

AnnounceList AnnounceList::FromMetainfo(const Lexicon& metainfo, const Draw& draw) {
    AnnounceList list(ReadTiers(metainfo));
    if (list.tiers_.empty()) {
        // Even an empty "announce" is asked, so that its failure shows as it always has.
        list.tiers_ = {{metainfo.GetString("announce")}};
        return list;
    }
    for (auto& tier : list.tiers_)
        Shuffle(tier, draw);
    return list;
}

std::vector<AnnounceList::Attempt> AnnounceList::Attempts() const {
    std::lock_guard lock(mutex_);
    std::vector<Attempt> attempts;
    for (std::size_t t = 0; t < tiers_.size(); ++t) {
        for (const std::string& url : tiers_[t])
            attempts.push_back({url, t, true});
    }
    // Only the last attempt has no fallback; every earlier one is followed by another URL.
    if (!attempts.empty())
        attempts.back().hasFallback = false;
    return attempts;
}

void AnnounceList::Promote(const std::string& url) {
    std::lock_guard lock(mutex_);
    answered_ = url;
    for (auto& tier : tiers_) {
        auto found = std::find(tier.begin(), tier.end(), url);
        if (found != tier.end()) {
            // Moves the answering URL to the front of its tier and keeps the others in order: [a,
            // b, c] with c answering becomes [c, a, b]. answered_ is set even when the URL is in
            // no tier.
            std::rotate(tier.begin(), found, found + 1);
            return;
        }
    }
}

std::string AnnounceList::InUse() const {
    std::lock_guard lock(mutex_);
    if (!answered_.empty())
        return answered_;
    return tiers_.empty() ? std::string() : tiers_.front().front();
}

std::vector<std::vector<std::string>> AnnounceList::Tiers() const {
    std::lock_guard lock(mutex_);
    return tiers_;
}

bool AnnounceList::Empty() const {
    std::lock_guard lock(mutex_);
    return tiers_.empty();
}

}  // namespace zelvora
