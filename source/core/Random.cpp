/*
 * Serialises one minimal-standard linear congruential generator behind a mutex; a zero seed maps
 * to 1, and each draw keeps bits 8 to 22, giving 0 to 32767.
 */
#include "core/Random.h"

#include <mutex>
#include <random>

namespace zelvora {

namespace {
std::mutex& GeneratorLock() {
    static std::mutex lock;
    return lock;
}
std::minstd_rand& Generator() {
    static std::minstd_rand generator{1};
    return generator;
}
}  // namespace

void SeedRandom(uint32_t seed) {
    std::lock_guard guard(GeneratorLock());
    Generator().seed(seed == 0 ? 1 : seed);
}

int32_t Random() {
    std::lock_guard guard(GeneratorLock());
    return static_cast<int32_t>((Generator()() >> 8) & 0x7FFF);
}

}  // namespace zelvora
