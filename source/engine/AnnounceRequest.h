#pragma once

#include <array>
#include <cstdint>
#include <optional>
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
    // The torrent's own requests also ask for compact replies and `numWant` peers and carry
    // the session's key, which lets a tracker know us again after our address changed.
    // Without a key the query ends after the event, as trackers of the first kind expect.
    std::optional<uint32_t> key;
    int32_t numWant = -1;  // -1: the tracker's own default

    static constexpr int32_t kNumWant = 50;
    // One random value for the whole run of the program.
    static uint32_t SessionKey();

    // Port, ForceIP and ForcedIP as they are at this moment.
    void ReadSettings();

    // The announce text followed by the query. "?" is always appended, as trackers written for
    // this client expect, even when the announce text already carries a query.
    std::string BuildUrl() const;
};

}  // namespace zelvora
