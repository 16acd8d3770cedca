/*
 * Turns address text into one canonical spelling by parsing it with inet_pton and printing it back
 * with inet_ntop, and formats address-and-port pairs for display.
 */
#include "engine/PeerAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace zelvora {

std::optional<std::string> CanonicalIpText(std::string_view text) {
    // Text this long cannot be a literal. An embedded NUL is refused because c_str() would cut the
    // text short and parse only its head.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('\0') != text.npos)
        return std::nullopt;
    const std::string copy(text);
    in_addr v4{};
    if (::inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
        char dotted[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &v4, dotted, sizeof dotted);
        return std::string(dotted);
    }
    in6_addr v6{};
    if (::inet_pton(AF_INET6, copy.c_str(), &v6) != 1)
        return std::nullopt;
    char printed[INET6_ADDRSTRLEN] = {};
    if (IN6_IS_ADDR_V4MAPPED(&v6))
        ::inet_ntop(AF_INET, v6.s6_addr + 12, printed, sizeof printed);
    else
        ::inet_ntop(AF_INET6, &v6, printed, sizeof printed);
    return std::string(printed);
}

bool IsIpv6Text(std::string_view address) {
    return address.find(':') != std::string_view::npos;
}

std::string FormatEndpoint(std::string_view address, uint16_t port) {
    std::string text;
    if (IsIpv6Text(address)) {
        text.append("[").append(address).append("]");
    } else {
        text.append(address);
    }
    return text.append(":").append(std::to_string(port));
}

}  // namespace zelvora
