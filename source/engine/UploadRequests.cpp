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
        for (std::size_t j = i; j + 1 < count_; ++j)
            At(j) = At(j + 1);
        --count_;
        return true;
    }
    return false;
}

std::optional<UploadRequests::Request> UploadRequests::StartNext() {
    if (sending_ || count_ == 0)
        return std::nullopt;
    const Request next = At(0);
    head_ = (head_ + 1) % ring_.size();
    --count_;
    sending_ = true;
    return next;
}

void UploadRequests::Sent() {
    if (!sending_)
        return;
    sending_ = false;
    failedReads_ = 0;
}

bool UploadRequests::ReadFailed() {
    if (!sending_)
        return false;
    sending_ = false;
    ++failedReads_;
    return failedReads_ >= kFailedReadsToDrop;
}

void UploadRequests::Clear() {
    head_ = 0;
    count_ = 0;
    sending_ = false;
}

}  // namespace zelvora
