// libFuzzer target: Lexicon::Parse of arbitrary bytes, then the lookups its two users make
// (the metainfo loader and the tracker announce), checking the reader's own promises.
#include "core/Lexicon.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/AllocationRegistry.h"

namespace {

// Names the broken promise, then stops at once with a trap, which the fuzzer reports as a crash.
void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        __builtin_trap();
    }
}

// Calls every getter on fixed keys, the empty key included, and discards the results: only crashes
// and sanitizer findings count, then the counted lists are walked.
void Lookups(const zelvora::Lexicon& lexicon) {
    uint8_t buffer[256];
    for (const char* key :
         {"announce", "info.name", "info.length", "info.piece length", "info.pieces",
          "info.files.count", "failure reason", "interval", "peers", "peers.count", "count", ""}) {
        (void)lexicon.GetInt(key);
        (void)lexicon.GetInt64(key);
        (void)lexicon.GetString(key);
        (void)lexicon.GetBytes(key, buffer, 20);
        (void)lexicon.GetBytes(key, buffer, sizeof buffer);
    }
    // Large enough for the longest formatted key, two ints in "info.files.%d.path.%d"; snprintf
    // truncates in any case.
    char key[96];
    const int files = lexicon.GetInt("info.files.count");
    // The 64 and 16 caps keep a huge count from the input from making a long run.
    for (int i = 0; i < files && i < 64; ++i) {
        std::snprintf(key, sizeof key, "info.files.%d.length", i);
        (void)lexicon.GetInt64(key);
        std::snprintf(key, sizeof key, "info.files.%d.path.count", i);
        const int parts = lexicon.GetInt(key);
        for (int p = 0; p < parts && p < 16; ++p) {
            std::snprintf(key, sizeof key, "info.files.%d.path.%d", i, p);
            (void)lexicon.GetString(key);
        }
    }
    const int peers = lexicon.GetInt("peers.count");
    for (int i = 0; i < peers && i < 64; ++i) {
        std::snprintf(key, sizeof key, "peers.%d.peer id", i);
        (void)lexicon.GetBytes(key, buffer, 20);
        std::snprintf(key, sizeof key, "peers.%d.ip", i);
        (void)lexicon.GetString(key);
        std::snprintf(key, sizeof key, "peers.%d.port", i);
        (void)lexicon.GetInt(key);
    }

    // Every entry: its value holds at least length + 1 bytes with a NUL at the end, the index
    // finds the first entry of each key path, and its bytes can be copied.
    std::unordered_set<std::string_view> seen;
    std::size_t checked = 0;
    // `seen` holds views into the entries' keys, valid while the lexicon lives.
    for (const auto& entry : lexicon.Entries()) {
        Check(entry->length >= 0, "length is not negative");
        Check(entry->value.size() >= static_cast<std::size_t>(entry->length) + 1,
              "value buffer holds length + 1 bytes");
        Check(entry->value[entry->value.size() - 1] == '\0', "value ends with a NUL");
        Check(entry->key.find('\0') == std::string::npos, "key paths hold no NUL");
        // Only a key path's first occurrence must be what Find returns.
        if (seen.insert(entry->key).second) {
            Check(lexicon.Find(entry->key) == entry.get(), "first entry of a key path wins");
        }
        // Only the first 256 entries are copied, bounding the cost per input.
        if (++checked <= 256) {
            std::string copy(static_cast<std::size_t>(entry->length), '\0');
            // A later duplicate of a key path is not what Find returns, so GetBytes may fail for
            // it.
            Check(lexicon.GetBytes(entry->key, reinterpret_cast<uint8_t*>(copy.data()),
                                   copy.size()) ||
                      lexicon.Find(entry->key) != entry.get(),
                  "GetBytes copies a value into a buffer of its length");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    zelvora::AllocationRegistry& registry = zelvora::AllocationRegistry::Instance();
    // Record count before parsing; once the lexicon's scope closes it must be the same, or
    // something was leaked.
    const std::size_t records = registry.RecordCount();
    {
        zelvora::Lexicon lexicon;
        lexicon.Parse(data, size);
        Lookups(lexicon);
    }
    Check(registry.RecordCount() == records, "every entry and value is released");
    return 0;
}
