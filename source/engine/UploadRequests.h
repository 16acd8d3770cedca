#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/Tracked.h"

namespace zelvora {

// The requests one peer has made of us, oldest first, and the one whose block is being sent.
// A request is only the triple (piece, offset, length): its block is read from the files when
// it is about to be sent, so thousands of waiting requests cost 12 bytes each, not a block.
// Every request taken in ends in one of these ways, never by being forgotten: its block is
// sent, the peer cancels it, a choke forgets all of them (the peer knows it must ask again),
// the peer is dropped, or, rarely, its block cannot be served (a failed read, a piece no
// longer ours) and it is given up; reads that keep failing drop the peer.
class UploadRequests {
  public:
    struct Request {
        uint32_t piece = 0;
        uint32_t offset = 0;
        uint32_t length = 0;
        bool operator==(const Request&) const = default;
    };

    // All current clients ask for 16 KiB blocks and a few old ones for up to 128 KiB; a peer
    // asking for more is dropped.
    static constexpr uint32_t kLongestRequest = 128 * 1024;
    // libtorrent keeps up to 500 requests at its peers by default (its setting can raise
    // that); the bound leaves room for several times that and stops only a flood. A peer that
    // goes beyond it is dropped, never left waiting for requests we forgot.
    static constexpr uint32_t kMostWaiting = 4096;
    // Failed reads in a row after which the peer is dropped: the file is gone or broken.
    static constexpr uint32_t kFailedReadsToDrop = 3;

    UploadRequests() = default;
    UploadRequests(const UploadRequests&) = delete;
    UploadRequests& operator=(const UploadRequests&) = delete;

    // Queues a request behind the others; false when kMostWaiting already wait (the request
    // is not taken in).
    bool Add(const Request& request);
    // Removes the oldest waiting request equal to `request`; the one being sent is on its way
    // and stays. False when none matched.
    bool Cancel(const Request& request);
    // Makes the oldest waiting request the one being sent and returns it; nothing while one
    // is being sent or when none waits.
    std::optional<Request> StartNext();
    // The block being sent has left the send queue.
    void Sent();
    // The request being sent is given up without a block (its piece is no longer ours).
    void Drop() { sending_ = false; }
    // The block being sent could not be read: it is dropped. True when reads have failed
    // kFailedReadsToDrop times in a row, and the peer should go.
    bool ReadFailed();
    // Forgets every request, the one being sent included (a choke).
    void Clear();

    bool IsSending() const { return sending_; }
    std::size_t WaitingCount() const { return count_; }
    // Waiting requests and the one being sent.
    std::size_t Size() const { return count_ + (sending_ ? 1 : 0); }

  private:
    Request& At(std::size_t index) { return ring_[(head_ + index) % ring_.size()]; }
    void GrowRing();

    TrackedArray<Request> ring_;  // "DWORD": grows by doubling up to kMostWaiting entries
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool sending_ = false;
    uint32_t failedReads_ = 0;
};

}  // namespace zelvora
