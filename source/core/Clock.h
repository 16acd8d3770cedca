#pragma once

#include <cstdint>

namespace zelvora {

// Milliseconds of a monotonic clock, truncated to 32 bits like a system tick count: it wraps
// after about 49.7 days, so compare ticks only through TickReached.
uint32_t TickCount();

// True once `now` has reached or passed `deadline`, across the wrap of the 32-bit counter
// (valid while the two are less than 2^31 ms apart).
constexpr bool TickReached(uint32_t now, uint32_t deadline) {
    return static_cast<int32_t>(now - deadline) >= 0;
}

}  // namespace zelvora
