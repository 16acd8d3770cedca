#include "engine/CompactPeers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>

namespace zelvora {

namespace {

// 0.0.0.0/8 means "this host" to connect(), and 224.0.0.0 and above are multicast, reserved
// or broadcast.
bool IsUnicastIpv4(const uint8_t* octets) {
    return octets[0] != 0 && octets[0] < 224;
}

// "::" names no host and ff00::/8 is multicast.
bool IsUnicastIpv6(const uint8_t* octets) {
    bool unspecified = std::all_of(octets, octets + 16, [](uint8_t b) { return b == 0; });
    return !unspecified && octets[0] != 0xff;
}

}  // namespace

bool IsIpv4Mapped(const uint8_t* octets) {
    return std::all_of(octets, octets + 10, [](uint8_t b) { return b == 0; }) &&
           octets[10] == 0xff && octets[11] == 0xff;
}

bool IsUnicastAddress(AddressFamily family, const uint8_t* octets) {
    return family == AddressFamily::Ipv4 ? IsUnicastIpv4(octets) : IsUnicastIpv6(octets);
}

void AppendCompactPeers(std::string_view packed, AddressFamily family, std::size_t limit,
                        std::vector<TrackerPeer>& peers) {
    const std::size_t entrySize = CompactEntrySize(family);
    const std::size_t addressSize = entrySize - 2;
    for (std::size_t at = 0; at + entrySize <= packed.size() && peers.size() < limit;
         at += entrySize) {
        const auto* entry = reinterpret_cast<const uint8_t*>(packed.data() + at);
        uint16_t port = static_cast<uint16_t>((entry[addressSize] << 8) | entry[addressSize + 1]);
        // An IPv4 address in IPv6 clothing (::ffff:a.b.c.d) is the IPv4 peer it names, checked
        // and spelled as such, so that it matches the same peer learned over IPv4.
        const bool mapped = family == AddressFamily::Ipv6 && IsIpv4Mapped(entry);
        const AddressFamily actual = mapped ? AddressFamily::Ipv4 : family;
        const uint8_t* address = mapped ? entry + 12 : entry;
        if (port == 0 || !IsUnicastAddress(actual, address))
            continue;
        char text[INET6_ADDRSTRLEN];
        ::inet_ntop(actual == AddressFamily::Ipv4 ? AF_INET : AF_INET6, address, text, sizeof text);
        peers.push_back(TrackerPeer{text, port, std::nullopt});
    }
}

}  // namespace zelvora
