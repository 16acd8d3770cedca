#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace zelvora {

// One peer named by a tracker. Dictionary-form entries may carry the peer's id; compact
// entries never do.
struct TrackerPeer {
    std::string address;  // IPv4 or IPv6 text, or a host name
    uint16_t port = 0;
    std::optional<std::array<uint8_t, 20>> peerId;
};

}  // namespace zelvora
