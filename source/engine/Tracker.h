#pragma once

#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>

#include "core/Tracked.h"
#include "engine/AnnounceRequest.h"
#include "engine/TrackerReply.h"

namespace zelvora {

// The HTTP side of an announce: one GET through libcurl, the body read into a tracked buffer
// for TrackerReply::Parse. Blocking, for the check and announce threads; any number of
// threads may announce at once. A triggered stop token ends the transfer within a fraction of
// a second (the torrent is going away).
class Tracker {
  public:
    struct Result {
        bool ok = false;
        TrackedArray<char> body;  // "char"; exactly the reply's bytes when ok
        long httpStatus = 0;
        std::string error;  // when !ok: what went wrong, at most kMaxErrorLength characters
    };

    static constexpr std::size_t kMaxReplySize = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxErrorLength = 1024;
    static constexpr long kConnectTimeoutSeconds = 30;
    static constexpr long kTransferTimeoutSeconds = 120;

    // GET of `url` (http or https only, redirects followed) with the body capped at
    // kMaxReplySize. An HTTP error status counts as an error unless its body is a bencoded
    // dictionary, which is how some trackers word a refusal.
    static Result Fetch(const std::string& url, std::stop_token stop = {});
};

}  // namespace zelvora
