#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zelvora {

// Turns the host names a tracker names into address text on the announce thread, so that the
// user-interface thread connects to addresses only and never waits for a resolver.
class HostResolver {
  public:
    // One entry per given address, in order: IPv4 and IPv6 text comes back unchanged, a host
    // name as the text of its first IPv4 address (of its first IPv6 address when it has no
    // IPv4), or empty when it does not resolve. Nothing when
    // `stop` was requested first: a lookup still running then ends on a thread of its own, and
    // the caller (a torrent going away) does not wait for the resolver's time-out.
    static std::optional<std::vector<std::string>> ToAddresses(std::vector<std::string> hosts,
                                                               std::stop_token stop);

    // The first IPv4 address of `host` as text, else its first IPv6 address; empty when it has
    // neither. Blocks.
    static std::string Lookup(const std::string& host);
};

}  // namespace zelvora
