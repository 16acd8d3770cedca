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
// and parsed into a TrackerReply. Blocking, for the check and announce threads; any number of
// threads may announce at once. A triggered stop token ends the transfer within a fraction of
// a second (the torrent is going away).
class Tracker {
  public:
    struct FetchResult {
        bool ok = false;
        TrackedArray<char> body;  // "char"; the first `length` bytes are the reply
        std::size_t length = 0;
        long httpStatus = 0;
        std::string error;  // when !ok: what went wrong, at most kMaxErrorLength characters
    };

    struct Result {
        bool networkError = false;  // no reply at all; `error` says why
        std::string error;
        TrackerReply reply;  // meaningful when !networkError
    };

    static constexpr std::size_t kMaxReplySize = 4 * 1024 * 1024;
    static constexpr std::size_t kMaxErrorLength = 1024;
    static constexpr long kConnectTimeoutSeconds = 30;
    static constexpr long kTransferTimeoutSeconds = 120;

    // Sends the request's address and reads the reply.
    static Result Announce(const AnnounceRequest& request, std::stop_token stop = {});

    // GET of `url` (http or https only, redirects followed) with the body capped at
    // kMaxReplySize. An HTTP error status counts as an error unless its body is a bencoded
    // dictionary, which is how some trackers word a refusal.
    static FetchResult Fetch(const std::string& url, std::stop_token stop = {});
};

}  // namespace zelvora
