/*
 * Accepts incoming connections and keeps each new socket in a bounded pending list until a full
 * handshake has arrived. The handshake's protocol name and info hash then pick a torrent from the
 * session, and the socket moves to it or is closed. Each callback gets the Listener as its user
 * data.
 */
#include "engine/Listener.h"

#include <algorithm>
#include <cstring>

#include "engine/Session.h"
#include "engine/Torrent.h"

namespace zelvora {

namespace {
// 1 length byte, 19 name bytes, 8 reserved bytes, a 20-byte info hash and a 20-byte peer id; the
// info hash therefore starts at 1 + 19 + 8 = 28.
constexpr uint32_t kHandshakeLength = 68;
constexpr char kProtocolName[] = "BitTorrent protocol";
}  // namespace

Listener::Listener(Session& session) : session_(session) {}

Listener::~Listener() = default;

bool Listener::Start(uint16_t port) {
    listening_.Close();
    if (!listening_.Open(port))
        return false;
    listening_.SetCallbacks(&Listener::AcceptIncoming, nullptr, nullptr, nullptr, nullptr, this);
    listening_.Listen();
    return true;
}

uint16_t Listener::Port() const {
    return listening_.LocalPort();
}

void Listener::AcceptIncoming(DataSocket& socket, void* self, int /*error*/) {
    auto& listener = *static_cast<Listener*>(self);
    // When the list is full, the oldest entry is erased to make room for the new one.
    if (listener.pending_.size() >= kMaxPending)
        listener.pending_.erase(listener.pending_.begin());
    TrackedPtr<DataSocket> pending = MakeTracked<DataSocket>("DataSocket");
    pending->SetCallbacks(nullptr, &Listener::DropPending, nullptr, &Listener::RouteIncoming,
                          nullptr, self);
    DataSocket& target = *pending;
    listener.pending_.push_back(std::move(pending));
    socket.Accept(target);
    // Nothing was waiting after all (or no descriptor was left): keep no empty socket.
    if (!target.IsOpen())
        listener.TakePending(target);
}

void Listener::RouteIncoming(DataSocket& socket, void* self, int /*error*/) {
    static_cast<Listener*>(self)->Route(socket);
}

void Listener::Route(DataSocket& socket) {
    // Too short yet: the socket stays pending, and nothing is consumed, so the new owner later
    // reads the whole handshake.
    if (socket.ReceivedLength() < kHandshakeLength)
        return;
    const uint8_t* handshake = socket.ReceiveData();
    Torrent* torrent = nullptr;
    if (handshake[0] == sizeof kProtocolName - 1 &&
        std::memcmp(handshake + 1, kProtocolName, sizeof kProtocolName - 1) == 0) {
        InfoHash infoHash;
        std::memcpy(infoHash.data(), handshake + 28, infoHash.size());
        torrent = session_.FindByInfoHash(infoHash);
    }
    TrackedPtr<DataSocket> owned = TakePending(socket);
    if (!owned)
        return;
    if (torrent != nullptr && torrent->AcceptsPeers()) {
        // Cleared so that the listener's routes stop firing for a socket it no longer holds.
        owned->SetCallbacks(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        torrent->AddIncomingPeer(std::move(owned));
        return;
    }
    // An unknown torrent, another protocol, or a torrent taking no peers ends here.
    owned->Close();
}

// The peer closed before its handshake arrived.
void Listener::DropPending(DataSocket& socket, void* self, int /*error*/) {
    TrackedPtr<DataSocket> owned = static_cast<Listener*>(self)->TakePending(socket);
    if (owned)
        owned->Close();
}

TrackedPtr<DataSocket> Listener::TakePending(const DataSocket& socket) {
    const auto found = std::find_if(pending_.begin(), pending_.end(), [&socket](const auto& entry) {
        return entry.get() == &socket;
    });
    if (found == pending_.end())
        return nullptr;
    TrackedPtr<DataSocket> owned = std::move(*found);
    pending_.erase(found);
    return owned;
}

}  // namespace zelvora
