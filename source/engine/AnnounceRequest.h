#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace zelvora {

// What one announce tells the tracker. The torrent fills in its identity and counters; the
// listening port and the reported address come from the settings store (ReadSettings).
class AnnounceRequest {
  public:
    enum class Event { None, Started, Completed };

    std::string announce;  // the metainfo's "announce" text, used unchanged
    std::array<uint8_t, 20> infoHash{};
    std::array<uint8_t, 20> peerId{};
    int32_t port = 0;
    uint64_t uploaded = 0;
    uint64_t downloaded = 0;
    uint64_t left = 0;
    bool forceIp = false;
    std::string forcedIp;
    Event event = Event::None;

    // Port, ForceIP and ForcedIP as they are at this moment.
    void ReadSettings();

    // The announce text followed by the query. "?" is always appended, as trackers written for
    // this client expect, even when the announce text already carries a query.
    std::string BuildUrl() const;
};

}  // namespace zelvora
