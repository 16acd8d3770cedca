#pragma once

#include <cstdint>

namespace zelvora {

// The process-wide pseudo-random generator: peer ids, the random piece order and the endgame
// start block all draw from it. Values 0 to 32767, like the C library's rand(); thread-safe.
void SeedRandom(uint32_t seed);
int32_t Random();

}  // namespace zelvora
