#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/TrackerPeer.h"

namespace zelvora {

enum class AddressFamily { Ipv4, Ipv6 };

// Bytes of one compact peer entry: the address in network order followed by the port.
constexpr std::size_t CompactEntrySize(AddressFamily family) {
    return family == AddressFamily::Ipv4 ? 6 : 18;
}

// False for addresses no connection can go to: unspecified, "this host" (0.0.0.0/8),
// multicast, reserved and broadcast. `octets` holds 4 or 16 bytes in network order.
bool IsUnicastAddress(AddressFamily family, const uint8_t* octets);

// True for the 16 bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
bool IsIpv4Mapped(const uint8_t* octets);

// Appends the peers of a compact list ("peers", "peers6", a UDP announce reply) to `peers`
// until it holds `limit` entries. Entries with port 0 or an address no connection can go to
// (unspecified, multicast, broadcast) are skipped; a trailing partial entry is ignored, the
// whole ones before it still count. IPv4-mapped IPv6 entries come out as IPv4 text.
void AppendCompactPeers(std::string_view packed, AddressFamily family, std::size_t limit,
                        std::vector<TrackerPeer>& peers);

}  // namespace zelvora
