#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/Tracked.h"

namespace zelvora {

// The requests one peer has made of us, oldest first, and the few blocks already read into the
// socket's send queue for it. A waiting request is only the triple (piece, offset, length): its
// block is read from the files when there is room for it in the send queue, so thousands of
// waiting requests cost 12 bytes each, not a block, and a peer costs at most kMostInFlight
// blocks of memory.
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
    // Blocks read into the send queue and not yet handed to the kernel. With one, every block
    // waited for the previous one to drain before it was even read; a few keep the socket fed
    // and let one send call carry several blocks, while a peer still holds only a few blocks
    // of memory.
    static constexpr std::size_t kMostInFlight = 3;

    UploadRequests() = default;
    UploadRequests(const UploadRequests&) = delete;
    UploadRequests& operator=(const UploadRequests&) = delete;

    // Queues a request behind the others; false when kMostWaiting already wait (the request
    // is not taken in).
    bool Add(const Request& request);
    // Removes the oldest waiting request equal to `request`; one whose block has been read is
    // on its way and stays. False when none matched.
    bool Cancel(const Request& request);
    // Takes the oldest waiting request to be read and returns it; nothing when none waits,
    // while the last one taken has not been settled (Queued, Drop or ReadFailed), or while
    // kMostInFlight blocks are in the send queue.
    std::optional<Request> StartNext();
    // The block of the request taken has been queued; it has left once the socket has handed
    // `streamEnd` bytes in all to the kernel.
    void Queued(uint64_t streamEnd);
    // The request taken is given up without a block (its piece is no longer ours).
    void Drop() { starting_ = false; }
    // The block of the request taken could not be read: it is dropped. True when reads have
    // failed kFailedReadsToDrop times in a row, and the peer should go.
    bool ReadFailed();
    // The socket has handed `sentTotal` bytes in all to the kernel: the blocks that end there
    // or before have left.
    void SentUpTo(uint64_t sentTotal);
    // Forgets every waiting request (a choke). Blocks already queued still go out, and still
    // count against kMostInFlight until they have.
    void Clear();

    std::size_t InFlightCount() const { return inFlightCount_; }
    std::size_t WaitingCount() const { return count_; }
    // Waiting requests, the one being read and the blocks on their way.
    std::size_t Size() const { return count_ + (starting_ ? 1 : 0) + inFlightCount_; }

  private:
    Request& At(std::size_t index) { return ring_[(head_ + index) % ring_.size()]; }
    void GrowRing();

    TrackedArray<Request> ring_;  // "DWORD": grows by doubling up to kMostWaiting entries
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool starting_ = false;
    // Where each block on its way ends in the socket's byte stream, oldest first.
    std::array<uint64_t, kMostInFlight> inFlightEnds_{};
    std::size_t inFlightHead_ = 0;
    std::size_t inFlightCount_ = 0;
    uint32_t failedReads_ = 0;
};

}  // namespace zelvora
