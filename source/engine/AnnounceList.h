#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zelvora {

class Lexicon;

// The trackers of one torrent in tiers. Each announce walks them in order and stops at the
// first that answers; that one moves to the front of its tier, so the next announce starts
// there. A lower tier is reached only when every tracker above it failed. Announces of one
// torrent may run at the same time, so every member is safe to call from any thread.
class AnnounceList {
  public:
    // One tracker to try, with what the caller needs to pace the attempt.
    struct Attempt {
        std::string url;
        std::size_t tier = 0;
        // True when trackers remain to be tried after this one, so a silent tracker is given
        // up on sooner.
        bool hasFallback = false;
    };

    // Draws a value in [0, bound) for the shuffle.
    using Draw = std::function<std::size_t(std::size_t bound)>;

    AnnounceList() = default;
    // Tiers as given; empty URLs and empty tiers are left out.
    explicit AnnounceList(std::vector<std::vector<std::string>> tiers);
    AnnounceList(AnnounceList&& other) noexcept;
    AnnounceList& operator=(AnnounceList&& other) noexcept;

    // "announce-list" when it names at least one tracker, each tier shuffled once with `draw`;
    // otherwise "announce" alone, as a single tier.
    static AnnounceList FromMetainfo(const Lexicon& metainfo, const Draw& draw);

    // Every tracker in the order the next announce tries them.
    std::vector<Attempt> Attempts() const;
    // `url` answered: it goes to the front of its tier.
    void Promote(const std::string& url);
    // The tracker that answered last, else the first to try; empty without trackers.
    std::string InUse() const;
    std::vector<std::vector<std::string>> Tiers() const;
    bool Empty() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> tiers_;
    std::string answered_;
};

}  // namespace zelvora
