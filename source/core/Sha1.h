#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zelvora {

using Sha1Hash = std::array<uint8_t, 20>;

// SHA-1 (FIPS 180-1) with the reset/input/result interface of the RFC 3174 reference code.
// The block function uses the processor's SHA instructions where present (checked once at run
// time) and a portable implementation elsewhere; both give the same digests.
enum Sha1Code : int {
    shaSuccess = 0,
    shaNull = 1,          // a pointer argument was missing
    shaInputTooLong = 1,  // message longer than 2^64 - 1 bits (reported with code 1, as specified)
    shaStateError = 3,    // input after the result was computed
};

struct Sha1Context {
    uint32_t intermediateHash[5];
    uint32_t lengthLow;
    uint32_t lengthHigh;
    int_least16_t messageBlockIndex;
    uint8_t messageBlock[64];
    int computed;
    int corrupted;
};

int Sha1Reset(Sha1Context* context);
int Sha1Input(Sha1Context* context, const uint8_t* bytes, std::size_t count);
int Sha1Result(Sha1Context* context, uint8_t digest[20]);

// The one-call digest the rest of the system uses.
int Sha1Digest(uint8_t digest[20], const uint8_t* bytes, std::size_t count);
Sha1Hash Sha1Of(const void* bytes, std::size_t count);

// Which block function is in use ("sha-ni" or "portable"); tests and benchmarks compare both.
const char* Sha1Implementation();
// Forces the portable path (tests compare it with the fast one on the same input).
void Sha1ForcePortable(bool portable);

}  // namespace zelvora
