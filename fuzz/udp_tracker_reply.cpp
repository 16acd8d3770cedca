// UDP tracker datagrams are outside input: whatever the bytes, reading them as any of the
// replies must neither crash nor yield a peer that cannot be reached, more peers than asked
// for, or an error text beyond its bound.
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/UdpTrackerPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zelvora::UdpTrackerPacket;
    constexpr std::size_t kLimit = 50;
    // The first four bytes of a reply after the action are the transaction: take the sender's
    // so that the reading goes past the header.
    const uint32_t transaction = size >= 8 ? (uint32_t{data[4]} << 24) | (uint32_t{data[5]} << 16) |
                                                 (uint32_t{data[6]} << 8) | uint32_t{data[7]}
                                           : 0;
    for (auto action : {UdpTrackerPacket::Action::Connect, UdpTrackerPacket::Action::Announce,
                        UdpTrackerPacket::Action::Scrape}) {
        for (auto family : {zelvora::AddressFamily::Ipv4, zelvora::AddressFamily::Ipv6}) {
            UdpTrackerPacket::Reply reply =
                UdpTrackerPacket::Parse(data, size, action, transaction, family, kLimit);
            if (reply.peers.size() > kLimit ||
                reply.message.size() > UdpTrackerPacket::kMaxMessageLength)
                __builtin_trap();
            for (const auto& peer : reply.peers) {
                if (peer.port == 0 || peer.address.empty())
                    __builtin_trap();
            }
            if (UdpTrackerPacket::NextAnnounceDelayMs(reply.interval) <= 0)
                __builtin_trap();
        }
    }
    return 0;
}
