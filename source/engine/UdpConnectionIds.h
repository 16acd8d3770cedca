#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zelvora {

// Connection ids handed out by UDP trackers, kept for the minute a tracker honours them so
// that announces and scrapes within it skip the connect exchange. Keyed by the tracker's
// address and port as text; safe to use from any thread.
class UdpConnectionIds {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kLifetime{60};

    std::optional<uint64_t> Find(const std::string& tracker, Clock::time_point now) const;
    void Store(const std::string& tracker, uint64_t id, Clock::time_point now);
    void Forget(const std::string& tracker);

    // The one table of the program.
    static UdpConnectionIds& Shared();

  private:
    struct Entry {
        uint64_t id = 0;
        Clock::time_point received;
    };

    mutable std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

}  // namespace zelvora
