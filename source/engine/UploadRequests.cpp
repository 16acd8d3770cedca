/*
 * Keeps waiting requests in a ring that grows by doubling, and blocks on their way in a fixed ring
 * of stream end offsets. starting_ marks the one request taken by StartNext until Queued, Drop or
 * ReadFailed settles it.
 */
#include "engine/UploadRequests.h"

#include <algorithm>

namespace zelvora {

namespace {

// Most peers keep a handful of requests waiting; the ring starts small and doubles.
constexpr std::size_t kFirstRingSize = 16;

}  // namespace

bool UploadRequests::Add(const Request& request) {
    if (count_ >= kMostWaiting)
        return false;
    if (count_ == ring_.size())
        GrowRing();
    At(count_) = request;
    ++count_;
    return true;
}

void UploadRequests::GrowRing() {
    // Sizes run 16, 32, and so on up to 4096; entries are copied to the start in queue order, so
    // head_ restarts at 0.
    const std::size_t size =
        std::min<std::size_t>(kMostWaiting, std::max(kFirstRingSize, ring_.size() * 2));
    TrackedArray<Request> bigger(TrackTag("DWORD"), size);
    for (std::size_t i = 0; i < count_; ++i)
        bigger[i] = At(i);
    ring_ = std::move(bigger);
    head_ = 0;
}

bool UploadRequests::Cancel(const Request& request) {
    for (std::size_t i = 0; i < count_; ++i) {
        if (At(i) != request)
            continue;
        // Later requests move up one place, which keeps the rest in order.
        for (std::size_t j = i; j + 1 < count_; ++j)
            At(j) = At(j + 1);
        --count_;
        return true;
    }
    return false;
}

std::optional<UploadRequests::Request> UploadRequests::StartNext() {
    if (starting_ || count_ == 0 || inFlightCount_ == kMostInFlight)
        return std::nullopt;
    const Request next = At(0);
    // The oldest request leaves from the front.
    head_ = (head_ + 1) % ring_.size();
    --count_;
    starting_ = true;
    return next;
}

void UploadRequests::Queued(uint64_t streamEnd) {
    if (!starting_)
        return;
    starting_ = false;
    // A successful read ends a run of failures, so only failures in a row count.
    failedReads_ = 0;
    inFlightEnds_[(inFlightHead_ + inFlightCount_) % kMostInFlight] = streamEnd;
    ++inFlightCount_;
}

bool UploadRequests::ReadFailed() {
    if (!starting_)
        return false;
    starting_ = false;
    ++failedReads_;
    return failedReads_ >= kFailedReadsToDrop;
}

void UploadRequests::SentUpTo(uint64_t sentTotal) {
    // Ends are stored in the order blocks were queued, so blocks leave from the head.
    while (inFlightCount_ > 0 && inFlightEnds_[inFlightHead_] <= sentTotal) {
        inFlightHead_ = (inFlightHead_ + 1) % kMostInFlight;
        --inFlightCount_;
    }
}

void UploadRequests::Clear() {
    head_ = 0;
    count_ = 0;
    starting_ = false;
}

}  // namespace zelvora
