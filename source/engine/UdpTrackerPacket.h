#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/AnnounceRequest.h"
#include "engine/CompactPeers.h"
#include "engine/TrackerPeer.h"

namespace zelvora {

// The datagrams of the UDP tracker protocol, without any socket: requests are built into byte
// vectors and replies are read from bytes, so every field and every fault can be checked
// directly. All numbers travel in network byte order.
class UdpTrackerPacket {
  public:
    enum class Action : uint32_t { Connect = 0, Announce = 1, Scrape = 2, Error = 3 };

    // What a received datagram turned out to be. `Foreign` is a datagram that does not answer
    // the request in flight (another transaction, too short to tell): it is ignored and the
    // wait goes on. `Malformed` answers it but cannot be read.
    enum class Kind { Foreign, Malformed, Connected, Announced, Scraped, Error };

    struct Reply {
        Kind kind = Kind::Foreign;
        uint64_t connectionId = 0;  // Connected
        int32_t interval = 0;       // Announced, seconds as sent
        uint32_t leechers = 0;      // Announced, Scraped
        uint32_t seeders = 0;       // Announced, Scraped
        uint32_t completed = 0;     // Scraped
        std::vector<TrackerPeer> peers;
        std::string message;  // Error: the tracker's text, at most kMaxMessageLength bytes
    };

    static constexpr uint64_t kProtocolId = 0x41727101980ULL;
    static constexpr std::size_t kConnectSize = 16;
    static constexpr std::size_t kAnnounceSize = 98;
    static constexpr std::size_t kReplyHeaderSize = 8;
    static constexpr std::size_t kAnnounceReplyHeaderSize = 20;
    static constexpr std::size_t kScrapeEntrySize = 12;
    static constexpr std::size_t kMaxMessageLength = 1024;
    // Enough for any reply this client asks for (a full list of IPv6 peers); a longer datagram
    // is cut to this size and read as far as its whole entries go.
    static constexpr std::size_t kMaxDatagramSize = 8192;

    static std::vector<uint8_t> Connect(uint32_t transaction);
    static std::vector<uint8_t> Announce(uint64_t connectionId, uint32_t transaction,
                                         const AnnounceRequest& request);
    static std::vector<uint8_t> Scrape(uint64_t connectionId, uint32_t transaction,
                                       const std::array<uint8_t, 20>& infoHash);

    // Reads a datagram received while `expected` with `transaction` was in flight. Peers of an
    // announce reply are of `family`, the family the tracker was reached over; at most
    // `peerLimit` usable ones are kept.
    static Reply Parse(const uint8_t* data, std::size_t length, Action expected,
                       uint32_t transaction, AddressFamily family, std::size_t peerLimit);

    // The delay before the next announce for an announce reply's interval: as for HTTP
    // replies, 5 minutes when it is missing or not positive.
    static int32_t NextAnnounceDelayMs(int32_t interval);
};

}  // namespace zelvora
