/*
 * Implements the allowance arithmetic behind the Share method, summing in 64 bits and clamping
 * each stored allowance back into the 32-bit range.
 */
#include "engine/UploadSlots.h"

#include <limits>

namespace zelvora {

namespace {
int32_t Clamp32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}
}  // namespace

void UploadSlots::Spread(int32_t* allowances, const int32_t* rates, std::size_t count,
                         int32_t total) {
    if (count == 0)
        return;
    const auto n = static_cast<int64_t>(count);
    int64_t pool = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Example: allowances {100, 40}, rates {20, 40}, total 200. The first gives up 40 (to 60);
        // each then gains 20 (80, 60); the sum 140 leaves step 30, ending at 110 and 90.
        int64_t spare = int64_t{allowances[i]} - rates[i];
        if (spare > 0) {
            int64_t cut = spare / 2;
            allowances[i] = Clamp32(allowances[i] - cut);
            pool += cut;
        }
    }
    int64_t sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        allowances[i] = Clamp32(allowances[i] + pool / n);
        sum += allowances[i];
    }
    const int64_t step = (int64_t{total} - sum) / n;
    for (std::size_t i = 0; i < count; ++i) {
        int64_t candidate = allowances[i] + step;
        if (candidate > 0)
            allowances[i] = Clamp32(candidate);
    }
}

}  // namespace zelvora
