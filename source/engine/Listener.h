#pragma once

#include <cstdint>
#include <vector>

#include "core/Tracked.h"
#include "engine/DataSocket.h"

namespace zelvora {

class Session;

// The listening socket and the accepted connections that have not yet sent a whole handshake.
// A pending connection goes to the torrent its handshake names (when that torrent accepts
// peers) with the handshake still unread in its buffer, or is closed.
class Listener {
public:
    explicit Listener(Session& session);
    ~Listener();

    // Closes any previous listening socket and listens on `port`; false when that fails.
    bool Start(uint16_t port);
    uint16_t Port() const;
    std::size_t PendingCount() const { return pending_.size(); }

private:
    static void AcceptIncoming(DataSocket& socket, void* self, int error);
    static void RouteIncoming(DataSocket& socket, void* self, int error);
    static void DropPending(DataSocket& socket, void* self, int error);

    Session& session_;
    DataSocket listening_;
    std::vector<TrackedPtr<DataSocket>> pending_;
};

}  // namespace zelvora
