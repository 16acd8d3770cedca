#pragma once

#include <cstdint>
#include <string>

namespace zelvora {

// What one peer connection is doing, as its row in the peer list shows it.
enum class PeerActivity {
    TimedOut,     // our requests went unanswered; nothing more is asked until it unchokes us
    Connecting,   // no handshake yet
    Idle,         // neither side moves data: it chokes us (or we want nothing) and we choke it
    Uploading,    // it does not feed us, we feed it
    Downloading,  // it feeds us
};

// A snapshot of one peer connection for front ends: no display text but the peer's software
// name, which is a fact learned from its id.
struct PeerStatus {
    std::string address;  // as connected or learned; IPv6 without brackets
    uint16_t port = 0;
    bool incoming = false;   // the peer connected to us
    bool connected = false;  // the handshake is done
    PeerActivity activity = PeerActivity::Connecting;
    bool peerChokes = true;
    bool peerInterested = false;
    bool weChoke = true;
    bool weInterested = false;
    int32_t downloadRate = 0;
    int32_t uploadRate = 0;
    uint64_t downloaded = 0;
    uint64_t uploaded = 0;
    uint64_t peerHas = 0;    // bytes of the torrent's complete pieces the peer has
    uint64_t totalSize = 0;  // of the torrent
    std::string clientName;  // the peer's software, named from its id
};

}  // namespace zelvora
