#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zelvora {

// Turns the host names a tracker names into IPv4 text on the announce thread, so that the
// user-interface thread connects to addresses only and never waits for a resolver.
class HostResolver {
  public:
    // One entry per given address, in order: IPv4 text comes back unchanged, a host name as
    // the text of its first IPv4 address, or empty when it does not resolve. Nothing when
    // `stop` was requested first: a lookup still running then ends on a thread of its own, and
    // the caller (a torrent going away) does not wait for the resolver's time-out.
    static std::optional<std::vector<std::string>> ToAddresses(std::vector<std::string> hosts,
                                                               std::stop_token stop);

    // The first IPv4 address of `host` as text; empty when it has none. Blocks.
    static std::string Lookup(const std::string& host);
};

}  // namespace zelvora
