#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelvora {

// Peer addresses are kept as text, one spelling per host, so that equal hosts compare equal
// whichever way they reached us (a tracker, an accepted connection): IPv4 in dotted form,
// IPv6 in its shortest form, and an IPv4 address carried in IPv6 (::ffff:a.b.c.d, as a
// dual-stack listener sees IPv4 peers) as the plain IPv4 it is.

// The one spelling of an IPv4 or IPv6 address literal; nothing for anything else (host names,
// bracketed or zoned IPv6 text, malformed text).
std::optional<std::string> CanonicalIpText(std::string_view text);

// True for IPv6 address text (text holding a colon; host names and IPv4 never do).
bool IsIpv6Text(std::string_view address);

// "a.b.c.d:port" or "[v6]:port", as peers are shown.
std::string FormatEndpoint(std::string_view address, uint16_t port);

}  // namespace zelvora
