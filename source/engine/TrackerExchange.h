#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/AnnounceList.h"
#include "engine/AnnounceRequest.h"
#include "engine/TrackerPeer.h"
#include "engine/UdpTracker.h"

namespace zelvora {

// One announce or scrape with one tracker, whichever protocol its address names: HTTP(S)
// through Tracker and TrackerReply, udp:// through UdpTracker. Blocking, for the announce
// threads.
class TrackerExchange {
  public:
    struct Outcome {
        // Unreachable: no answer (network, HTTP or time-out); Refused: the tracker answered
        // with a refusal or with something that could not be read.
        enum class Status { Unreachable, Refused, Accepted };
        Status status = Status::Unreachable;
        std::string error;        // what "Fallo Tracker: " shows, when not accepted
        int32_t nextDelayMs = 0;  // when accepted
        std::vector<TrackerPeer> peers;
    };

    struct SwarmCounts {
        uint32_t seeders = 0;
        uint32_t leechers = 0;
    };

    // The UDP pacing of one attempt: the protocol's full patience for the last tracker of the
    // list, one silent period where others remain to be tried.
    static UdpTracker::Timing UdpTimingFor(const AnnounceList::Attempt& attempt);

    static Outcome Announce(const AnnounceList::Attempt& attempt, const AnnounceRequest& request,
                            std::stop_token stop);

    // The swarm's counts for one torrent, where the tracker offers a scrape.
    static std::optional<SwarmCounts> Scrape(const std::string& announceUrl,
                                             const std::array<uint8_t, 20>& infoHash,
                                             std::stop_token stop);

    // The scrape address of an HTTP announce address: its last path component "announce"
    // (followed by anything) turned into "scrape"; empty where the address has no such
    // component, which means the tracker offers no scrape.
    static std::string HttpScrapeUrl(const std::string& announceUrl);
};

}  // namespace zelvora
