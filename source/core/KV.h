#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Tracked.h"

namespace zelvora {

// One entry of a Lexicon: key path, value bytes followed by a NUL, and the length
// (declared byte-string length; for integers the digits between "i" and "e" plus one).
struct KV {
    std::string key;
    // At least length + 1 bytes, NUL-terminated: the bytes of a string, or the decimal text of an
    // integer (zero-padded up to its length, which counts the characters between "i" and "e").
    TrackedArray<char> value;
    int32_t length = 0;

    std::string_view Text() const;   // up to the first NUL
    std::string_view Bytes() const;  // all declared bytes (may hold NULs)
};

}  // namespace zelvora
