#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Tracked.h"
#include "engine/TrackerPeer.h"

namespace zelvora {

class Lexicon;

// A tracker's reply body, read with a Lexicon of its own: either a refusal (the tracker's
// "failure reason", or the reader's text for a malformed body), or the interval and the peers
// in the order the tracker listed them ("peers", then the IPv6 ones of "peers6"). Entries that
// could not name a reachable peer (port 0, an address that is neither IPv4 or IPv6 text nor a
// host name, a peer id longer than 20 bytes) are dropped here, so nothing from garbage ever
// becomes a connection; so is everything after the first kMaxPeers usable entries, since each
// becomes a connection attempt.
class TrackerReply {
  public:
    enum class Status { Accepted, Refused };

    static TrackerReply Parse(const uint8_t* body, std::size_t length);
    static TrackerReply Parse(std::string_view body) {
        return Parse(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    }
    static TrackerReply Parse(const TrackedArray<char>& body) {
        return Parse(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    }

    Status GetStatus() const { return status_; }
    bool IsAccepted() const { return status_ == Status::Accepted; }
    const std::string& FailureReason() const { return failureReason_; }
    // "interval" in seconds as the tracker sent it; 0 when missing.
    int32_t Interval() const { return interval_; }
    // When the next announce is due: interval seconds, or 5 minutes without an interval. A
    // negative interval counts as none, and the delay is capped where a timer can still hold it.
    int32_t NextAnnounceDelayMs() const;
    const std::vector<TrackerPeer>& Peers() const { return peers_; }

    static constexpr int32_t kDefaultDelayMs = 300000;
    // Far more than any tracker sends unasked (50 is usual), few enough to connect to at once.
    static constexpr std::size_t kMaxPeers = 200;

  private:
    void ReadDictionaryPeers(const Lexicon& reply);

    Status status_ = Status::Accepted;
    std::string failureReason_;
    int32_t interval_ = 0;
    std::vector<TrackerPeer> peers_;
};

// Unicast IPv4 ("10.0.0.1") or IPv6 ("2001:db8::1") text, or a DNS host name of letters,
// digits, "-" and ".".
bool IsUsablePeerAddress(std::string_view address);

}  // namespace zelvora
