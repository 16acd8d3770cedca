// Scrape replies are outside input: whatever the bytes, reading the counts of one torrent must
// not crash, and a reply without that torrent's entry finds nothing.
#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/ScrapeReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::array<uint8_t, 20> hash{};
    // The hash of the torrent asked about comes from the input too, so that entries for it can
    // be found by the fuzzer.
    for (std::size_t i = 0; i < hash.size() && i < size; ++i)
        hash[i] = data[i];
    zelvora::ScrapeReply reply = zelvora::ScrapeReply::Parse(data, size, hash);
    if (!reply.Found() && (reply.Seeders() != 0 || reply.Leechers() != 0))
        __builtin_trap();
    return 0;
}
