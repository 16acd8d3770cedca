#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Tracked.h"

namespace zelvora {

// The upload slot policy of a torrent and the division of upload limits, written once for any
// peer type that offers the Client operations used here, so the policy can be exercised with
// plain stand-ins as well as with live connections.
//
// A peer's Choke() and Unchoke() keep the torrent's books themselves: choking lowers the
// unchoked count and appends the peer to the upload queue, unchoking raises the count and takes
// the peer out of the queue. Both do nothing when the peer is already in that state.
class UploadSlots {
  public:
    // One pass every 10 seconds. With free slots, the longest-waiting peers are unchoked until
    // the slots are full. With every slot in use, `slotCount` - 1 go to the interested peers that
    // send us the most; the last one rotates through the queue in arrival order.
    template <class Peer>
    static void Rechoke(const std::vector<Peer*>& peers, const std::vector<Peer*>& queue,
                        const int32_t& unchokedCount, int32_t slotCount) {
        if (unchokedCount < slotCount) {
            for (int32_t pass = 0; pass < slotCount; ++pass) {
                if (unchokedCount >= slotCount || queue.empty())
                    break;
                queue.front()->Unchoke();
            }
            return;
        }
        std::vector<Peer*> byRate(peers);
        std::stable_sort(byRate.begin(), byRate.end(), [](const Peer* a, const Peer* b) {
            return a->DownloadRate() > b->DownloadRate();
        });
        int32_t kept = 0;
        for (Peer* peer : byRate) {
            if (kept < slotCount - 1 && peer->PeerInterested()) {
                peer->Unchoke();
                ++kept;
            } else {
                peer->Choke();
            }
        }
        if (!queue.empty())
            queue.front()->Unchoke();
    }

    // Divides a torrent's share of the global limit (bytes per second, 0 = none) among its
    // unchoked peers: a peer that uses less than its limit gives half of the unused part to
    // the others, and what is left of the share is spread evenly on top.
    template <class Peer>
    static void Share(const std::vector<Peer*>& peers, int32_t unchokedCount, int32_t share) {
        if (unchokedCount <= 0)
            return;
        if (share == 0) {
            for (Peer* peer : peers)
                peer->SetUploadLimit(0);
            return;
        }
        std::vector<Peer*> unchoked;
        TrackedArray<int32_t> limits(TrackTag("long"), static_cast<std::size_t>(unchokedCount));
        TrackedArray<int32_t> rates(TrackTag("long"), static_cast<std::size_t>(unchokedCount));
        for (Peer* peer : peers) {
            if (static_cast<int32_t>(unchoked.size()) == unchokedCount)
                break;
            if (peer->WeChoke())
                continue;
            limits[unchoked.size()] = static_cast<int32_t>(peer->GetUploadLimit());
            rates[unchoked.size()] = peer->UploadRate();
            unchoked.push_back(peer);
        }
        if (unchoked.empty())
            return;
        Spread(limits.data(), rates.data(), unchoked.size(), share);
        for (std::size_t i = 0; i < unchoked.size(); ++i) {
            unchoked[i]->SetUploadLimit(static_cast<uint32_t>(std::max(limits[i], 0)));
        }
    }

    // The arithmetic both levels share (torrents among themselves, peers within a torrent):
    // reclaim half of every unused allowance into a pool, hand the pool out evenly, then move
    // every allowance by an even part of the distance to `total`, except an allowance that
    // would end at zero or below, which keeps its value.
    static void Spread(int32_t* allowances, const int32_t* rates, std::size_t count, int32_t total);
};

}  // namespace zelvora
