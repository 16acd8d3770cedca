/*
 * Gives two views of a KV value buffer. Text stops at the first NUL inside the buffer; Bytes takes
 * the declared length, clamped to the buffer size.
 */
#include "core/KV.h"

#include <algorithm>
#include <cstring>

namespace zelvora {

std::string_view KV::Text() const {
    if (value.data() == nullptr)
        return {};
    return std::string_view(value.data(), strnlen(value.data(), value.size()));
}

std::string_view KV::Bytes() const {
    if (value.data() == nullptr || length <= 0)
        return {};
    return std::string_view(value.data(), std::min(static_cast<std::size_t>(length), value.size()));
}

}  // namespace zelvora
