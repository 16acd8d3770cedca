/*
 * Computes SHA-1 digests through a reset, input and result sequence over a Sha1Context, with the
 * 64-byte block compression done by one of two interchangeable block functions. Sha1Input keeps
 * partial blocks in the context and passes whole blocks straight from the caller's buffer to the
 * block function. Sha1Result pads the remainder, compresses the last block or two and writes the
 * big-endian digest. The block function is chosen again on every input and result call, from a
 * processor check made once at load and a flag that tests can flip. A context must be reset before
 * its first input.
 */
#include "core/Sha1.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define ZELVORA_SHA1_X86 1
#endif

namespace zelvora {

namespace {

using BlockFunction = void (*)(uint32_t state[5], const uint8_t* data, std::size_t blocks);

// Rotates left by n. n must stay within 1..31 because a 32-bit shift by 32 is undefined, and the
// callers pass only 1, 5 and 30.
inline uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Reads four bytes as one big-endian word, the form SHA-1 takes its message words in; bytes 01 02
// 03 04 give 0x01020304.
inline uint32_t LoadBigEndian(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The portable block function: FIPS 180-1 with a 16-word circular message schedule.
void Sha1BlocksPortable(uint32_t state[5], const uint8_t* data, std::size_t blocks) {
    // Works on local copies of the five state words and writes them back once, after all blocks
    // are done.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // Only 16 schedule words are kept: word t of the 80-word schedule lives in w[t & 15],
    // overwriting the word 16 steps older that is no longer needed.
    uint32_t w[16];
    while (blocks-- > 0) {
        // The block's starting state, added back after the 80 rounds.
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;
        for (int t = 0; t < 16; ++t)
            w[t] = LoadBigEndian(data + 4 * t);

// The indexes (t+13), (t+8), (t+2) and t modulo 16 are t-3, t-8, t-14 and t-16 of the full
// schedule. At t = 16 it reads w[13], w[8], w[2] and w[0] and stores the rotated XOR into w[0].
#define ZELVORA_W(t) \
    (w[(t)&15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t)&15], 1))
// The new a is built from the rotated a, the round function of b, c and d, the old e, the constant
// and the schedule word. The other words then shift down, with b rotated by 30 into c; f and wt
// are evaluated in temp before any word moves.
#define ZELVORA_ROUND(f, k, wt)                            \
    do {                                                   \
        uint32_t temp = Rotl(a, 5) + (f) + e + (k) + (wt); \
        e = d;                                             \
        d = c;                                             \
        c = Rotl(b, 30);                                   \
        b = a;                                             \
        a = temp;                                          \
    } while (0)

        // Rounds 0-15 use the loaded words directly; from round 16 on, each word is computed in
        // place by ZELVORA_W just before its round.
        for (int t = 0; t < 16; ++t)
            ZELVORA_ROUND((b & c) | (~b & d), 0x5A827999u, w[t]);
        for (int t = 16; t < 20; ++t)
            ZELVORA_ROUND((b & c) | (~b & d), 0x5A827999u, ZELVORA_W(t));
        // The four loops are the four 20-round stages, each with its own function and constant:
        // choose, parity, majority, then parity again.
        for (int t = 20; t < 40; ++t)
            ZELVORA_ROUND(b ^ c ^ d, 0x6ED9EBA1u, ZELVORA_W(t));
        for (int t = 40; t < 60; ++t) {
            ZELVORA_ROUND((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, ZELVORA_W(t));
        }
        for (int t = 60; t < 80; ++t)
            ZELVORA_ROUND(b ^ c ^ d, 0xCA62C1D6u, ZELVORA_W(t));
#undef ZELVORA_ROUND
#undef ZELVORA_W

        a += a0;
        b += b0;
        c += c0;
        d += d0;
        e += e0;
        // Moves to the next 64-byte block; the caller must supply blocks * 64 readable bytes.
        data += 64;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
    state[4] = e;
}

#if defined(ZELVORA_SHA1_X86)

// The SHA extensions (SHA-NI): four rounds per sha1rnds4, the schedule by sha1msg1/sha1msg2.
__attribute__((target("sha,sse4.1"))) void Sha1BlocksShaNi(uint32_t state[5], const uint8_t* data,
                                                           std::size_t blocks) {
    // The byte shuffle applied to each 16-byte load, so the message words reach the SHA
    // instructions in the order they take.
    const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
    // _mm_set_epi32 lists lanes from highest to lowest, so state[4] sits in the top lane, where
    // sha1nexte works on E and the final extract reads it.
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    // Reorders the words of abcd for the SHA instructions; the matching shuffle after the loop
    // puts them back before the store.
    abcd = _mm_shuffle_epi32(abcd, 0x1B);

    while (blocks-- > 0) {
        // The saved starting values for the feed-forward at the end of the block.
        const __m128i abcdSave = abcd;
        const __m128i e0Save = e0;
        __m128i e1;
        __m128i msg0 =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data)), mask);
        __m128i msg1 =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16)), mask);
        __m128i msg2 =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32)), mask);
        __m128i msg3 =
            _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48)), mask);

        // Rounds 0-3
        e0 = _mm_add_epi32(e0, msg0);
        e1 = abcd;
        // The last argument of sha1rnds4 picks the round function and constant for four rounds: 0
        // for rounds 0-19, 1 for 20-39, 2 for 40-59 and 3 for 60-79.
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        // Rounds 4-7
        e1 = _mm_sha1nexte_epu32(e1, msg1);
        // e0 and e1 take turns holding the abcd saved before a sha1rnds4. The next sha1nexte
        // derives the following four rounds' E from it and adds the next message words.
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        // The schedule is built four words at a time alongside the rounds: sha1msg1, an XOR with
        // the group eight words back, then sha1msg2 give the next group. It rotates through
        // msg0..msg3, so only four groups are kept.
        msg0 = _mm_sha1msg1_epu32(msg0, msg1);
        // Rounds 8-11
        e0 = _mm_sha1nexte_epu32(e0, msg2);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        msg1 = _mm_sha1msg1_epu32(msg1, msg2);
        msg0 = _mm_xor_si128(msg0, msg2);
        // Rounds 12-15
        e1 = _mm_sha1nexte_epu32(e1, msg3);
        e0 = abcd;
        msg0 = _mm_sha1msg2_epu32(msg0, msg3);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        msg2 = _mm_sha1msg1_epu32(msg2, msg3);
        msg1 = _mm_xor_si128(msg1, msg3);
        // Rounds 16-19
        e0 = _mm_sha1nexte_epu32(e0, msg0);
        e1 = abcd;
        msg1 = _mm_sha1msg2_epu32(msg1, msg0);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        msg3 = _mm_sha1msg1_epu32(msg3, msg0);
        msg2 = _mm_xor_si128(msg2, msg0);
        // Rounds 20-23
        e1 = _mm_sha1nexte_epu32(e1, msg1);
        e0 = abcd;
        msg2 = _mm_sha1msg2_epu32(msg2, msg1);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 1);
        msg0 = _mm_sha1msg1_epu32(msg0, msg1);
        msg3 = _mm_xor_si128(msg3, msg1);
        // Rounds 24-27
        e0 = _mm_sha1nexte_epu32(e0, msg2);
        e1 = abcd;
        msg3 = _mm_sha1msg2_epu32(msg3, msg2);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 1);
        msg1 = _mm_sha1msg1_epu32(msg1, msg2);
        msg0 = _mm_xor_si128(msg0, msg2);
        // Rounds 28-31
        e1 = _mm_sha1nexte_epu32(e1, msg3);
        e0 = abcd;
        msg0 = _mm_sha1msg2_epu32(msg0, msg3);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 1);
        msg2 = _mm_sha1msg1_epu32(msg2, msg3);
        msg1 = _mm_xor_si128(msg1, msg3);
        // Rounds 32-35
        e0 = _mm_sha1nexte_epu32(e0, msg0);
        e1 = abcd;
        msg1 = _mm_sha1msg2_epu32(msg1, msg0);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 1);
        msg3 = _mm_sha1msg1_epu32(msg3, msg0);
        msg2 = _mm_xor_si128(msg2, msg0);
        // Rounds 36-39
        e1 = _mm_sha1nexte_epu32(e1, msg1);
        e0 = abcd;
        msg2 = _mm_sha1msg2_epu32(msg2, msg1);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 1);
        msg0 = _mm_sha1msg1_epu32(msg0, msg1);
        msg3 = _mm_xor_si128(msg3, msg1);
        // Rounds 40-43
        e0 = _mm_sha1nexte_epu32(e0, msg2);
        e1 = abcd;
        msg3 = _mm_sha1msg2_epu32(msg3, msg2);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 2);
        msg1 = _mm_sha1msg1_epu32(msg1, msg2);
        msg0 = _mm_xor_si128(msg0, msg2);
        // Rounds 44-47
        e1 = _mm_sha1nexte_epu32(e1, msg3);
        e0 = abcd;
        msg0 = _mm_sha1msg2_epu32(msg0, msg3);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 2);
        msg2 = _mm_sha1msg1_epu32(msg2, msg3);
        msg1 = _mm_xor_si128(msg1, msg3);
        // Rounds 48-51
        e0 = _mm_sha1nexte_epu32(e0, msg0);
        e1 = abcd;
        msg1 = _mm_sha1msg2_epu32(msg1, msg0);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 2);
        msg3 = _mm_sha1msg1_epu32(msg3, msg0);
        msg2 = _mm_xor_si128(msg2, msg0);
        // Rounds 52-55
        e1 = _mm_sha1nexte_epu32(e1, msg1);
        e0 = abcd;
        msg2 = _mm_sha1msg2_epu32(msg2, msg1);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 2);
        msg0 = _mm_sha1msg1_epu32(msg0, msg1);
        msg3 = _mm_xor_si128(msg3, msg1);
        // Rounds 56-59
        e0 = _mm_sha1nexte_epu32(e0, msg2);
        e1 = abcd;
        msg3 = _mm_sha1msg2_epu32(msg3, msg2);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 2);
        msg1 = _mm_sha1msg1_epu32(msg1, msg2);
        msg0 = _mm_xor_si128(msg0, msg2);
        // Rounds 60-63
        e1 = _mm_sha1nexte_epu32(e1, msg3);
        e0 = abcd;
        msg0 = _mm_sha1msg2_epu32(msg0, msg3);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
        msg2 = _mm_sha1msg1_epu32(msg2, msg3);
        msg1 = _mm_xor_si128(msg1, msg3);
        // Rounds 64-67
        e0 = _mm_sha1nexte_epu32(e0, msg0);
        e1 = abcd;
        msg1 = _mm_sha1msg2_epu32(msg1, msg0);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
        msg3 = _mm_sha1msg1_epu32(msg3, msg0);
        msg2 = _mm_xor_si128(msg2, msg0);
        // Rounds 68-71
        e1 = _mm_sha1nexte_epu32(e1, msg1);
        e0 = abcd;
        msg2 = _mm_sha1msg2_epu32(msg2, msg1);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
        // Schedule steps stop here and below, because no words past round 79 are needed.
        msg3 = _mm_xor_si128(msg3, msg1);
        // Rounds 72-75
        e0 = _mm_sha1nexte_epu32(e0, msg2);
        e1 = abcd;
        msg3 = _mm_sha1msg2_epu32(msg3, msg2);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
        // Rounds 76-79
        e1 = _mm_sha1nexte_epu32(e1, msg3);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);

        // Feed-forward: adds the block's starting E to the E derived from the final abcd, as e +=
        // e0 does in the portable code, and abcd gets its saved words added.
        e0 = _mm_sha1nexte_epu32(e0, e0Save);
        abcd = _mm_add_epi32(abcd, abcdSave);
        data += 64;
    }

    abcd = _mm_shuffle_epi32(abcd, 0x1B);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
    // E is read back from the top lane where it was placed before the loop.
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// Leaf 1 must show SSSE3 and SSE4.1, and leaf 7, subleaf 0 must show SHA; the fast block function
// needs all three. A leaf the processor lacks makes the cpuid helper return 0, and the answer is
// false.
bool CpuHasShaNi() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

// Evaluated during static initialisation, so the processor is queried once per process.
const bool kHasShaNi = CpuHasShaNi();

#else

constexpr bool kHasShaNi = false;

#endif

// Read and written with relaxed ordering and only picks between two functions that give the same
// digests, so a switch between calls on one message leaves its digest as it would be.
std::atomic<bool> g_forcePortable{false};

// Not cached in the context: a Sha1ForcePortable call takes effect from the next input or result
// call onward.
inline BlockFunction SelectBlockFunction() {
#if defined(ZELVORA_SHA1_X86)
    if (kHasShaNi && !g_forcePortable.load(std::memory_order_relaxed))
        return &Sha1BlocksShaNi;
#endif
    return &Sha1BlocksPortable;
}

}  // namespace

// Loads the FIPS 180-1 initial hash values and clears length, buffer and flags. It must precede
// the first Sha1Input, and it also makes a computed or corrupted context usable again.
int Sha1Reset(Sha1Context* context) {
    if (context == nullptr)
        return shaNull;
    context->lengthLow = 0;
    context->lengthHigh = 0;
    context->messageBlockIndex = 0;
    context->intermediateHash[0] = 0x67452301u;
    context->intermediateHash[1] = 0xEFCDAB89u;
    context->intermediateHash[2] = 0x98BADCFEu;
    context->intermediateHash[3] = 0x10325476u;
    context->intermediateHash[4] = 0xC3D2E1F0u;
    std::memset(context->messageBlock, 0, sizeof(context->messageBlock));
    context->computed = 0;
    context->corrupted = 0;
    return shaSuccess;
}

int Sha1Input(Sha1Context* context, const uint8_t* bytes, std::size_t count) {
    // A zero count returns success before the pointer checks, so (nullptr, 0) is accepted and
    // leaves even a computed context untouched.
    if (count == 0)
        return shaSuccess;
    if (context == nullptr || bytes == nullptr)
        return shaNull;
    // Input after Sha1Result marks the context with shaStateError, so a later Sha1Result also
    // returns 3 until the next reset.
    if (context->computed != 0) {
        context->corrupted = shaStateError;
        return shaStateError;
    }
    if (context->corrupted != 0)
        return context->corrupted;

    // The message length in bits may not pass 2^64 - 1: as the reference code does, the
    // context is then marked corrupted and the input is not taken.
    const uint64_t lengthBits =
        (uint64_t{context->lengthHigh} << 32) | uint64_t{context->lengthLow};
    // The number of bytes that still fit before the bit count would pass 2^64 - 1; from an empty
    // context that is (2^64 - 1) / 8, which rounds down to 2^61 - 1.
    const uint64_t roomBytes = (~uint64_t{0} - lengthBits) / 8;
    // On overflow no bytes are taken and the length is left as it was. This call returns
    // shaSuccess, but later Sha1Input and Sha1Result calls return the stored shaInputTooLong.
    if (count > roomBytes) {
        context->corrupted = shaInputTooLong;
        return shaSuccess;
    }
    // The length is updated before any byte is processed and kept as two 32-bit halves, which
    // Sha1Result writes into the padding.
    const uint64_t newLength = lengthBits + uint64_t{count} * 8;
    context->lengthLow = static_cast<uint32_t>(newLength);
    context->lengthHigh = static_cast<uint32_t>(newLength >> 32);

    const BlockFunction blocks = SelectBlockFunction();
    std::size_t index = static_cast<std::size_t>(context->messageBlockIndex);
    // First fills up a partly used buffer. With index 60 and count 10, 4 bytes complete the block
    // and it is compressed, leaving 6 bytes for the steps below.
    if (index > 0) {
        const std::size_t take = std::min<std::size_t>(64 - index, count);
        std::memcpy(context->messageBlock + index, bytes, take);
        index += take;
        bytes += take;
        count -= take;
        if (index == 64) {
            blocks(context->intermediateHash, context->messageBlock, 1);
            index = 0;
        }
    }
    if (count >= 64) {
        // Whole blocks straight from the caller's buffer, without copying.
        const std::size_t whole = count / 64;
        blocks(context->intermediateHash, bytes, whole);
        bytes += whole * 64;
        count -= whole * 64;
    }
    // The tail under 64 bytes waits in messageBlock. In the example, the 6 bytes land at offsets
    // 0-5 and index becomes 6; the stored index is always below 64.
    if (count > 0) {
        std::memcpy(context->messageBlock + index, bytes, count);
        index += count;
    }
    context->messageBlockIndex = static_cast<int_least16_t>(index);
    return shaSuccess;
}

int Sha1Result(Sha1Context* context, uint8_t digest[20]) {
    if (context == nullptr || digest == nullptr)
        return shaNull;
    if (context->corrupted != 0)
        return context->corrupted;
    // Padding runs only once; a second call writes out the stored digest again.
    if (context->computed == 0) {
        // Pad: a 1 bit, zeros, then the 64-bit length, most significant byte first.
        std::size_t index = static_cast<std::size_t>(context->messageBlockIndex);
        const BlockFunction blocks = SelectBlockFunction();
        context->messageBlock[index++] = 0x80;
        // The 0x80 byte always fits, since index is below 64. If more than 56 bytes are then used,
        // the 8-byte length has no room, so this block is zero-filled and compressed and the
        // length goes in a fresh block. Index 55 becomes 56 and needs one block; index 56 becomes
        // 57 and needs two.
        if (index > 56) {
            std::memset(context->messageBlock + index, 0, 64 - index);
            blocks(context->intermediateHash, context->messageBlock, 1);
            index = 0;
        }
        std::memset(context->messageBlock + index, 0, 56 - index);
        const uint32_t high = context->lengthHigh;
        const uint32_t low = context->lengthLow;
        // Writes the bit length big-endian into bytes 56-63, high word first.
        for (int i = 0; i < 4; ++i) {
            context->messageBlock[56 + i] = static_cast<uint8_t>(high >> (24 - 8 * i));
            context->messageBlock[60 + i] = static_cast<uint8_t>(low >> (24 - 8 * i));
        }
        blocks(context->intermediateHash, context->messageBlock, 1);
        // As the reference code: the message may be sensitive, so clear it.
        std::memset(context->messageBlock, 0, sizeof(context->messageBlock));
        context->messageBlockIndex = 0;
        // The length is cleared too, and computed now turns away further input.
        context->lengthLow = 0;
        context->lengthHigh = 0;
        context->computed = 1;
    }
    for (int i = 0; i < 20; ++i) {
        // Each state word gives four digest bytes, most significant first: i = 5 takes word 1
        // shifted right by 16, its second byte.
        digest[i] = static_cast<uint8_t>(context->intermediateHash[i >> 2] >> (8 * (3 - (i & 3))));
    }
    return shaSuccess;
}

// Runs the three steps on a stack context and returns the code from Sha1Result.
int Sha1Digest(uint8_t digest[20], const uint8_t* bytes, std::size_t count) {
    Sha1Context context;
    Sha1Reset(&context);
    Sha1Input(&context, bytes, count);
    return Sha1Result(&context, digest);
}

Sha1Hash Sha1Of(const void* bytes, std::size_t count) {
    // Zero-initialised; the code from Sha1Digest is not passed on.
    Sha1Hash hash{};
    Sha1Digest(hash.data(), static_cast<const uint8_t*>(bytes), count);
    return hash;
}

const char* Sha1Implementation() {
    // Compares the function pointer selected now, so the answer follows Sha1ForcePortable; builds
    // without the x86 path always report "portable".
    return SelectBlockFunction() == &Sha1BlocksPortable ? "portable" : "sha-ni";
}

void Sha1ForcePortable(bool portable) {
    g_forcePortable.store(portable, std::memory_order_relaxed);
}

}  // namespace zelvora
