/*
 * Turns an announce request into the tracker URL, reading the port and reported address from the
 * settings store and giving every request of the run the same random key.
 */
#include "engine/AnnounceRequest.h"

#include <random>

#include "core/Format.h"
#include "core/SettingKeys.h"
#include "core/Settings.h"

namespace zelvora {

void AnnounceRequest::ReadSettings() {
    port = GetInt(setting::kPort);
    forceIp = GetBool(setting::kForceIP);
    forcedIp = GetString(setting::kForcedIP);
}

uint32_t AnnounceRequest::SessionKey() {
    // The static local is initialised once, on first call and safely across threads, so later
    // calls return the same value.
    static const uint32_t key = [] {
        std::random_device device;
        return static_cast<uint32_t>(device());
    }();
    return key;
}

std::string AnnounceRequest::BuildUrl() const {
    std::string url = announce;
    url += "?info_hash=";
    url += UrlEscape(infoHash.data(), infoHash.size());
    url += "&peer_id=";
    url += UrlEscape(peerId.data(), peerId.size());
    url += "&port=" + std::to_string(port);
    url += "&uploaded=" + std::to_string(uploaded);
    url += "&downloaded=" + std::to_string(downloaded);
    url += "&left=" + std::to_string(left);
    // An empty ForcedIP sends no ip even when forcing is on.
    if (forceIp && !forcedIp.empty())
        url += "&ip=" + forcedIp;
    if (event == Event::Started)
        url += "&event=started";
    if (event == Event::Completed)
        url += "&event=completed";
    if (key) {
        url += "&compact=1";
        if (numWant >= 0)
            url += "&numwant=" + std::to_string(numWant);
        // Eight uppercase hex digits, zero-padded: a key of 0x1A2B gives "&key=00001A2B".
        url += StringPrintf("&key=%08X", *key);
    }
    return url;
}

}  // namespace zelvora
