/*
 * Builds the byte layouts of the connect, announce and scrape requests and reads their replies.
 * Writer appends big-endian fields into a vector reserved to the request's size, and ReadU32 and
 * ReadU64 decode them. Parse first decides whether a datagram answers the request in flight at
 * all. It then reads either the error text or the fields at the fixed offsets of the expected
 * action.
 */
#include "engine/UdpTrackerPacket.h"

#include <arpa/inet.h>

#include <algorithm>
#include <limits>
#include <string_view>

namespace zelvora {

namespace {

class Writer {
  public:
    explicit Writer(std::size_t size) { bytes_.reserve(size); }
    // The high half goes first, so the 64-bit value goes out in network order.
    void U64(uint64_t value) {
        U32(static_cast<uint32_t>(value >> 32));
        U32(static_cast<uint32_t>(value));
    }
    void U32(uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes_.push_back(static_cast<uint8_t>(value >> shift));
    }
    void U16(uint16_t value) {
        bytes_.push_back(static_cast<uint8_t>(value >> 8));
        bytes_.push_back(static_cast<uint8_t>(value));
    }
    void Bytes(const std::array<uint8_t, 20>& value) {
        bytes_.insert(bytes_.end(), value.begin(), value.end());
    }
    std::vector<uint8_t> Take() { return std::move(bytes_); }

  private:
    std::vector<uint8_t> bytes_;
};

uint32_t ReadU32(const uint8_t* at) {
    return (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) |
           uint32_t{at[3]};
}

uint64_t ReadU64(const uint8_t* at) {
    return (uint64_t{ReadU32(at)} << 32) | ReadU32(at + 4);
}

// Wire codes of the protocol's event field; a value outside the enum falls through to 0.
uint32_t EventCode(AnnounceRequest::Event event) {
    switch (event) {
        case AnnounceRequest::Event::None:
            return 0;
        case AnnounceRequest::Event::Completed:
            return 1;
        case AnnounceRequest::Event::Started:
            return 2;
    }
    return 0;
}

// The address field only takes IPv4; anything else leaves it to the tracker (0).
uint32_t ReportedAddress(const AnnounceRequest& request) {
    in_addr address{};
    if (!request.forceIp || ::inet_pton(AF_INET, request.forcedIp.c_str(), &address) != 1)
        return 0;
    return ntohl(address.s_addr);
}

// Printable text up to the first NUL, so that nothing a tracker sends can garble the status.
std::string ErrorMessage(const uint8_t* data, std::size_t length) {
    std::string message;
    for (std::size_t i = 0; i < length && message.size() < UdpTrackerPacket::kMaxMessageLength;
         ++i) {
        if (data[i] == 0)
            break;
        // Control bytes become spaces, and the loop stops at kMaxMessageLength characters.
        message += data[i] < 0x20 ? ' ' : static_cast<char>(data[i]);
    }
    return message;
}

UdpTrackerPacket::Reply Malformed() {
    UdpTrackerPacket::Reply reply;
    reply.kind = UdpTrackerPacket::Kind::Malformed;
    return reply;
}

}  // namespace

std::vector<uint8_t> UdpTrackerPacket::Connect(uint32_t transaction) {
    // 16 bytes: the protocol id in place of a connection id, action 0, and the transaction.
    Writer out(kConnectSize);
    out.U64(kProtocolId);
    out.U32(static_cast<uint32_t>(Action::Connect));
    out.U32(transaction);
    return out.Take();
}

std::vector<uint8_t> UdpTrackerPacket::Announce(uint64_t connectionId, uint32_t transaction,
                                                const AnnounceRequest& request) {
    // 98 bytes: id, action, transaction, info hash, peer id, three 64-bit counters, event,
    // address, key, numwant and port.
    Writer out(kAnnounceSize);
    out.U64(connectionId);
    out.U32(static_cast<uint32_t>(Action::Announce));
    out.U32(transaction);
    out.Bytes(request.infoHash);
    out.Bytes(request.peerId);
    out.U64(request.downloaded);
    out.U64(request.left);
    out.U64(request.uploaded);
    out.U32(EventCode(request.event));
    out.U32(ReportedAddress(request));
    // Without a key, 0 is sent.
    out.U32(request.key.value_or(0));
    out.U32(static_cast<uint32_t>(request.numWant));
    out.U16(static_cast<uint16_t>(request.port));
    return out.Take();
}

std::vector<uint8_t> UdpTrackerPacket::Scrape(uint64_t connectionId, uint32_t transaction,
                                              const std::array<uint8_t, 20>& infoHash) {
    // 8 + 8 + 20 = 36 bytes: id, action and transaction, then one info hash.
    Writer out(kReplyHeaderSize + 8 + infoHash.size());
    out.U64(connectionId);
    out.U32(static_cast<uint32_t>(Action::Scrape));
    out.U32(transaction);
    out.Bytes(infoHash);
    return out.Take();
}

UdpTrackerPacket::Reply UdpTrackerPacket::Parse(const uint8_t* data, std::size_t length,
                                                Action expected, uint32_t transaction,
                                                AddressFamily family, std::size_t peerLimit) {
    Reply reply;
    // The transaction is compared before anything else, so replies to other requests and stray
    // datagrams come back as Foreign (the default kind) and are not judged.
    if (length < kReplyHeaderSize || ReadU32(data + 4) != transaction)
        return reply;  // Foreign
    // A datagram longer than kMaxDatagramSize is read only up to that size.
    length = std::min(length, kMaxDatagramSize);
    const uint32_t action = ReadU32(data);
    // An error reply is accepted whatever action was expected; its text starts right after the
    // 8-byte header.
    if (action == static_cast<uint32_t>(Action::Error)) {
        reply.kind = Kind::Error;
        reply.message = ErrorMessage(data + kReplyHeaderSize, length - kReplyHeaderSize);
        return reply;
    }
    // The transaction matches but the action does not: the datagram answers this request yet
    // cannot be read as its reply.
    if (action != static_cast<uint32_t>(expected))
        return Malformed();
    switch (expected) {
        case Action::Connect:
            if (length < kConnectSize)
                return Malformed();
            reply.kind = Kind::Connected;
            reply.connectionId = ReadU64(data + 8);
            return reply;
        case Action::Announce: {
            if (length < kAnnounceReplyHeaderSize)
                return Malformed();
            reply.kind = Kind::Announced;
            // Offsets: interval at 8, leechers at 12, seeders at 16, compact peers from 20. An
            // interval above 2^31 - 1 turns negative here, which NextAnnounceDelayMs treats as
            // missing.
            reply.interval = static_cast<int32_t>(ReadU32(data + 8));
            reply.leechers = ReadU32(data + 12);
            reply.seeders = ReadU32(data + 16);
            std::string_view packed(reinterpret_cast<const char*>(data) + kAnnounceReplyHeaderSize,
                                    length - kAnnounceReplyHeaderSize);
            // Only whole entries are read, and at most peerLimit usable peers are appended.
            AppendCompactPeers(packed, family, peerLimit, reply.peers);
            return reply;
        }
        case Action::Scrape:
            if (length < kReplyHeaderSize + kScrapeEntrySize)
                return Malformed();
            reply.kind = Kind::Scraped;
            // A scrape reply orders its fields differently from an announce reply: seeders,
            // completed, then leechers.
            reply.seeders = ReadU32(data + 8);
            reply.completed = ReadU32(data + 12);
            reply.leechers = ReadU32(data + 16);
            return reply;
        case Action::Error:
            break;
    }
    return Malformed();
}

int32_t UdpTrackerPacket::NextAnnounceDelayMs(int32_t interval) {
    if (interval <= 0)
        return 300000;
    // The product is 64-bit so interval × 1000 cannot overflow: 1800 s gives 1800000 ms, while
    // 3000000 s would give 3000000000 and is capped at 2147483647.
    const int64_t delay = int64_t{interval} * 1000;
    return static_cast<int32_t>(std::min<int64_t>(delay, std::numeric_limits<int32_t>::max()));
}

}  // namespace zelvora
