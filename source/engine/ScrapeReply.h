#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelvora {

// A tracker's scrape reply (a bencoded "files" dictionary keyed by info hash), read for one
// torrent. Counts outside 0 to 2^32 - 1 are cut to that range; a reply without an entry for
// the torrent, a refusal and a malformed body all count as not found.
class ScrapeReply {
  public:
    static ScrapeReply Parse(const uint8_t* body, std::size_t length,
                             const std::array<uint8_t, 20>& infoHash);
    static ScrapeReply Parse(std::string_view body, const std::array<uint8_t, 20>& infoHash) {
        return Parse(reinterpret_cast<const uint8_t*>(body.data()), body.size(), infoHash);
    }

    bool Found() const { return found_; }
    uint32_t Seeders() const { return seeders_; }      // "complete"
    uint32_t Leechers() const { return leechers_; }    // "incomplete"
    uint32_t Completed() const { return completed_; }  // "downloaded"

  private:
    bool found_ = false;
    uint32_t seeders_ = 0;
    uint32_t leechers_ = 0;
    uint32_t completed_ = 0;
};

}  // namespace zelvora
