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

bool IsIpv4Text(const std::string& text) {
    in_addr ignored{};
    return ::inet_pton(AF_INET, text.c_str(), &ignored) == 1;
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
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool written = ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    return written ? std::string(text) : std::string();
}

std::optional<std::vector<std::string>> HostResolver::ToAddresses(std::vector<std::string> hosts,
                                                                  std::stop_token stop) {
    if (std::all_of(hosts.begin(), hosts.end(), IsIpv4Text))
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
            std::string address = IsIpv4Text(host) ? host : Lookup(host);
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
