#include "engine/UdpConnectionIds.h"

namespace zelvora {

std::optional<uint64_t> UdpConnectionIds::Find(const std::string& tracker,
                                               Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(tracker);
    if (found == entries_.end() || now - found->second.received >= kLifetime)
        return std::nullopt;
    return found->second.id;
}

void UdpConnectionIds::Store(const std::string& tracker, uint64_t id, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Expired entries go here, so the table holds no more than the trackers of the last minute.
    std::erase_if(entries_,
                  [now](const auto& entry) { return now - entry.second.received >= kLifetime; });
    entries_[tracker] = Entry{id, now};
}

void UdpConnectionIds::Forget(const std::string& tracker) {
    std::lock_guard lock(mutex_);
    entries_.erase(tracker);
}

UdpConnectionIds& UdpConnectionIds::Shared() {
    static UdpConnectionIds table;
    return table;
}

}  // namespace zelvora
