#include "engine/TrackerReply.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "core/Lexicon.h"
#include "engine/CompactPeers.h"
#include "engine/PeerAddress.h"

namespace zelvora {

namespace {

constexpr std::string_view kPeersPrefix = "peers.";

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Key paths of list items carry the index in plain decimal; anything else ("01", "+1") is a
// key the tracker wrote itself and names no list item.
std::optional<std::size_t> ParseIndex(std::string_view digits) {
    if (digits.empty() || digits.size() > 9)
        return std::nullopt;
    if (digits.size() > 1 && digits.front() == '0')
        return std::nullopt;
    std::size_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

std::optional<uint16_t> ParsePort(std::string_view text) {
    if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), IsDigit)) {
        return std::nullopt;
    }
    uint32_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

bool IsHostLabel(std::string_view label) {
    if (label.empty() || label.size() > 63)
        return false;
    if (label.front() == '-' || label.back() == '-')
        return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > 253)
        return false;
    std::string_view last;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = name.find('.', start);
        std::string_view label =
            name.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (!IsHostLabel(label))
            return false;
        last = label;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // An all-numeric last label is a malformed address ("1.2.3", "300.1.1.1"), not a name.
    return !std::all_of(last.begin(), last.end(), IsDigit);
}

// The fields of one "peers.<k>" item as found in the reply; the first entry of each key wins.
struct PeerFields {
    const KV* ip = nullptr;
    const KV* peerId = nullptr;
    const KV* port = nullptr;
};

bool IsRefusal(const Lexicon& reply, std::string& reason) {
    for (const auto& entry : reply.Entries()) {
        if (entry->key == "failure reason" && !entry->Text().empty()) {
            reason = std::string(entry->Text());
            return true;
        }
    }
    return false;
}

}  // namespace

bool IsUsablePeerAddress(std::string_view address) {
    if (address.empty() || address.size() > 253)
        return false;
    std::string text(address);
    uint8_t octets[16];
    if (::inet_pton(AF_INET, text.c_str(), octets) == 1)
        return IsUnicastAddress(AddressFamily::Ipv4, octets);
    if (::inet_pton(AF_INET6, text.c_str(), octets) == 1) {
        if (IsIpv4Mapped(octets))
            return IsUnicastAddress(AddressFamily::Ipv4, octets + 12);
        return IsUnicastAddress(AddressFamily::Ipv6, octets);
    }
    return IsHostName(address);
}

TrackerReply TrackerReply::Parse(const uint8_t* body, std::size_t length) {
    TrackerReply result;
    Lexicon reply;
    reply.Parse(body, length);
    if (IsRefusal(reply, result.failureReason_)) {
        result.status_ = Status::Refused;
        return result;
    }
    result.interval_ = reply.GetInt("interval");
    if (reply.Has("peers.count")) {
        result.ReadDictionaryPeers(reply);
    } else if (const KV* packed = reply.Find("peers")) {
        AppendCompactPeers(packed->Bytes(), AddressFamily::Ipv4, kMaxPeers, result.peers_);
    }
    // IPv6 peers come in a list of their own beside either form of "peers"; the bound counts
    // both lists together.
    if (const KV* packed6 = reply.Find("peers6"))
        AppendCompactPeers(packed6->Bytes(), AddressFamily::Ipv6, kMaxPeers, result.peers_);
    return result;
}

int32_t TrackerReply::NextAnnounceDelayMs() const {
    if (interval_ <= 0)
        return kDefaultDelayMs;
    int64_t delay = int64_t{interval_} * 1000;
    return static_cast<int32_t>(std::min<int64_t>(delay, std::numeric_limits<int32_t>::max()));
}

void TrackerReply::ReadDictionaryPeers(const Lexicon& reply) {
    // One pass over the entries instead of three lookups per peer: a reply of many thousand
    // peers would otherwise cost quadratic time. The count can name no more items than there
    // are entries.
    int32_t declared = reply.GetInt("peers.count");
    std::size_t count = std::min<std::size_t>(declared > 0 ? static_cast<std::size_t>(declared) : 0,
                                              reply.Entries().size());
    std::vector<PeerFields> fields(count);
    for (const auto& entry : reply.Entries()) {
        std::string_view key = entry->key;
        if (!key.starts_with(kPeersPrefix))
            continue;
        key.remove_prefix(kPeersPrefix.size());
        std::size_t dot = key.find('.');
        if (dot == std::string_view::npos)
            continue;
        std::optional<std::size_t> index = ParseIndex(key.substr(0, dot));
        if (!index || *index >= count)
            continue;
        std::string_view name = key.substr(dot + 1);
        PeerFields& item = fields[*index];
        const KV** slot = name == "ip"        ? &item.ip
                          : name == "peer id" ? &item.peerId
                          : name == "port"    ? &item.port
                                              : nullptr;
        if (slot != nullptr && *slot == nullptr)
            *slot = entry.get();
    }
    for (const PeerFields& item : fields) {
        if (peers_.size() == kMaxPeers)
            return;
        // An id that does not fit can never match the peer's handshake; the other entries
        // of the reply are no less good for it.
        if (item.peerId != nullptr && item.peerId->length > 20)
            continue;
        if (item.ip == nullptr || item.port == nullptr)
            continue;
        std::string_view address = item.ip->Bytes();
        if (address.find('\0') != std::string_view::npos || !IsUsablePeerAddress(address)) {
            continue;
        }
        std::optional<uint16_t> port = ParsePort(item.port->Text());
        if (!port)
            continue;
        // One spelling per address ("0:0::1" is "::1", ::ffff:a.b.c.d is a.b.c.d), so the
        // peer matches itself however a tracker or a connection spells it.
        std::optional<std::string> literal = CanonicalIpText(address);
        TrackerPeer peer{literal ? std::move(*literal) : std::string(address), *port, std::nullopt};
        if (item.peerId != nullptr) {
            std::array<uint8_t, 20> id{};
            std::string_view bytes = item.peerId->Bytes();
            std::memcpy(id.data(), bytes.data(), std::min<std::size_t>(bytes.size(), id.size()));
            peer.peerId = id;
        }
        peers_.push_back(std::move(peer));
    }
}

}  // namespace zelvora
