#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/AnnounceRequest.h"
#include "engine/TrackerPeer.h"

namespace zelvora {

// Announces and scrapes over the UDP tracker protocol (udp://host:port addresses): a connect
// exchange whose connection id is then used for its minute, each request sent again after
// base × 2^n while no answer comes. Blocking, for the announce threads; a triggered stop
// token ends the wait within one poll interval.
class UdpTracker {
  public:
    struct Timing {
        std::chrono::milliseconds base{15000};
        // The largest n of a retransmission: the protocol's own limit is 8 (a last wait of
        // 64 minutes), which only makes sense where no other tracker could be asked.
        int maxRetransmission = kProtocolRetransmissionLimit;
        std::chrono::milliseconds poll{100};
    };
    static constexpr int kProtocolRetransmissionLimit = 8;

    struct Result {
        enum class Status { Unreachable, Refused, Accepted };
        Status status = Status::Unreachable;
        // Unreachable: what went wrong; Refused: the tracker's error text or why its reply
        // could not be read.
        std::string error;
        int32_t interval = 0;  // seconds as sent
        uint32_t seeders = 0;
        uint32_t leechers = 0;
        uint32_t completed = 0;  // scrape only
        std::vector<TrackerPeer> peers;
    };

    static Result Announce(const std::string& url, const AnnounceRequest& request,
                           const Timing& timing, std::stop_token stop = {});
    static Result Scrape(const std::string& url, const std::array<uint8_t, 20>& infoHash,
                         const Timing& timing, std::stop_token stop = {});

    // True for addresses this class serves.
    static bool Handles(const std::string& url);
};

}  // namespace zelvora
