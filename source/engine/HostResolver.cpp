#include "engine/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zelvora {

namespace {

// IPv4 or IPv6 text: nothing to look up.
bool IsAddressText(const std::string& text) {
    in6_addr ignored{};
    return ::inet_pton(AF_INET, text.c_str(), &ignored) == 1 ||
           ::inet_pton(AF_INET6, text.c_str(), &ignored) == 1;
}

// The first address of `family` that `host` has, as text; empty when it has none.
std::string FirstAddress(const std::string& host, int family) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    const void* address =
        family == AF_INET ? static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr)
                          : static_cast<const void*>(
                                &reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr);
    const bool written = ::inet_ntop(family, address, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    return written ? std::string(text) : std::string();
}

// What the lookup thread and the waiting announce share; whichever ends last frees it.
struct Lookups {
    std::mutex lock;
    std::condition_variable_any done;
    std::vector<std::string> hosts;
    std::size_t finished = 0;
    bool abandoned = false;
};

}  // namespace

std::string HostResolver::Lookup(const std::string& host) {
    // IPv4 first, as peers have been reached so far; a name with IPv6 alone is still a peer.
    std::string address = FirstAddress(host, AF_INET);
    return address.empty() ? FirstAddress(host, AF_INET6) : address;
}

std::optional<std::vector<std::string>> HostResolver::ToAddresses(std::vector<std::string> hosts,
                                                                  std::stop_token stop) {
    if (std::all_of(hosts.begin(), hosts.end(), IsAddressText))
        return hosts;
    auto lookups = std::make_shared<Lookups>();
    lookups->hosts = std::move(hosts);
    // getaddrinfo cannot be interrupted: the lookups run on a thread the caller can leave
    // behind when it has to stop.
    const std::size_t count = lookups->hosts.size();
    std::thread([lookups, count] {
        for (std::size_t i = 0; i < count; ++i) {
            std::string host;
            {
                std::lock_guard guard(lookups->lock);
                if (lookups->abandoned)
                    return;
                host = lookups->hosts[i];
            }
            std::string address = IsAddressText(host) ? host : Lookup(host);
            std::lock_guard guard(lookups->lock);
            lookups->hosts[i] = std::move(address);
            lookups->finished = i + 1;
            lookups->done.notify_all();
        }
    }).detach();

    std::unique_lock guard(lookups->lock);
    const bool complete =
        lookups->done.wait(guard, stop, [&lookups, count] { return lookups->finished == count; });
    if (!complete) {
        lookups->abandoned = true;
        return std::nullopt;
    }
    return std::move(lookups->hosts);
}

}  // namespace zelvora
