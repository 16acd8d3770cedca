#include "engine/ScrapeReply.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/Lexicon.h"

namespace zelvora {

namespace {

uint32_t Count(const Lexicon& reply, const std::string& key) {
    const int64_t value = reply.GetInt64(key);
    return static_cast<uint32_t>(
        std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

ScrapeReply ScrapeReply::Parse(const uint8_t* body, std::size_t length,
                               const std::array<uint8_t, 20>& infoHash) {
    ScrapeReply result;
    Lexicon reply;
    reply.Parse(body, length);
    if (reply.Has("failure reason"))
        return result;
    // The dictionary keys are the raw 20 bytes of each hash; the reader keeps a key up to its
    // first NUL byte, so the hash is cut there too. The reply answers a scrape of this one hash,
    // so a shortened key cannot pick another torrent's entry.
    const auto* hashBytes = reinterpret_cast<const char*>(infoHash.data());
    std::string prefix = "files.";
    prefix.append(hashBytes, std::find(hashBytes, hashBytes + infoHash.size(), '\0'));
    prefix += '.';
    const std::string complete = prefix + "complete";
    const std::string incomplete = prefix + "incomplete";
    if (!reply.Has(complete) && !reply.Has(incomplete))
        return result;
    result.found_ = true;
    result.seeders_ = Count(reply, complete);
    result.leechers_ = Count(reply, incomplete);
    result.completed_ = Count(reply, prefix + "downloaded");
    return result;
}

}  // namespace zelvora
