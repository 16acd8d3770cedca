// Tracker replies are outside input: whatever the bytes, parsing must neither crash nor name a
// peer that cannot be reached.
#include <cstddef>
#include <cstdint>

#include "engine/TrackerReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zelvora::TrackerReply reply = zelvora::TrackerReply::Parse(data, size);
    for (const zelvora::TrackerPeer& peer : reply.Peers()) {
        if (peer.port == 0 || !zelvora::IsUsablePeerAddress(peer.address))
            __builtin_trap();
    }
    if (!reply.IsAccepted() && !reply.Peers().empty())
        __builtin_trap();
    if (reply.NextAnnounceDelayMs() <= 0)
        __builtin_trap();
    return 0;
}
