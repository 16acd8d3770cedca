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
    // Connections that have not sent a whole handshake yet are kept up to this number; a new
    // one then replaces the oldest, so silent connections cannot use up our descriptors.
    static constexpr std::size_t kMaxPending = 100;

  private:
    static void AcceptIncoming(DataSocket& socket, void* self, int error);
    static void RouteIncoming(DataSocket& socket, void* self, int error);
    static void DropPending(DataSocket& socket, void* self, int error);
    TrackedPtr<DataSocket> TakePending(const DataSocket& socket);
    void Route(DataSocket& socket);

    Session& session_;
    DataSocket listening_;
    std::vector<TrackedPtr<DataSocket>> pending_;
};

}  // namespace zelvora
