#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/KV.h"
#include "core/Tracked.h"

namespace zelvora {

using InfoHash = std::array<uint8_t, 20>;

// The flat key dictionary of one bencoded document: every value under its key path
// ("info.files.0.path.1"), in reading order, first match wins. Malformed input and tracker
// refusals both show up as the entry "failure reason".
class Lexicon {
  public:
    Lexicon() = default;
    Lexicon(const Lexicon&) = delete;
    Lexicon& operator=(const Lexicon&) = delete;
    Lexicon(Lexicon&&) noexcept = default;
    Lexicon& operator=(Lexicon&&) noexcept = default;

    // Reads one bencoded value from the start of `input`; bytes after it are ignored.
    // Faults (an unexpected byte, a byte string running past the end of the input, nesting
    // deeper than kMaxDepth, key paths costing more than a fixed multiple of the input) end the
    // reading with one "failure reason" entry; input that ends inside a container reads as
    // though it were closed there. Never reads outside the input, never recurses.
    void Parse(const uint8_t* input, std::size_t length);
    void Parse(std::string_view input) {
        Parse(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    }

    // 32-bit reading as the reference client did: 3000000000 reads as -1294967296.
    int32_t GetInt(std::string_view keyPath) const;
    // The full value, for sizes above 2 GiB (file lengths, total size).
    int64_t GetInt64(std::string_view keyPath) const;
    // Text up to the first NUL; empty when missing.
    std::string GetString(std::string_view keyPath) const;
    // Copies exactly length bytes of the value. Missing key: nothing copied, true.
    // Stored value longer than `capacity`: nothing copied, false (the caller aborts).
    [[nodiscard]] bool GetBytes(std::string_view keyPath, uint8_t* destination,
                                std::size_t capacity) const;
    const KV* Find(std::string_view keyPath) const;
    bool Has(std::string_view keyPath) const { return Find(keyPath) != nullptr; }

    const InfoHash& GetInfoHash() const { return infoHash_; }
    const std::vector<TrackedPtr<KV>>& Entries() const { return entries_; }

    // Limits that keep hostile input from costing more than a small multiple of its size.
    // Deeper nesting ends the reading with a "failure reason" entry.
    static constexpr int kMaxDepth = 1024;

  private:
    class Reader;
    void Append(TrackedPtr<KV> entry);
    void GrowIndex();

    std::vector<TrackedPtr<KV>> entries_;
    // Key path -> first entry with that key path, so lookups stay first-match in O(1): an open
    // addressing table (power-of-two size, at most half full, linear probing) of the key path's
    // hash and the entry; a free slot has no entry.
    struct IndexSlot {
        std::size_t hash = 0;
        const KV* entry = nullptr;
    };
    std::vector<IndexSlot> index_;
    std::size_t indexed_ = 0;
    InfoHash infoHash_{};
};

}  // namespace zelvora
