/*
 * Tests the SHA-1 functions in two forms: the one-shot Sha1Of and Sha1Digest, and the streaming
 * sequence of Sha1Reset, Sha1Input and Sha1Result with its result codes. Some checks run with the
 * portable block function forced and again with the automatic choice, which may pick a faster
 * block function. The fixture switches back to automatic after every test, so a forced choice
 * cannot leak into later tests. Digests are compared as lower-case hex strings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/Sha1.h"

namespace zelvora {
namespace {

// Two hex digits per byte, high nibble first, over the 20-byte digest.
std::string Hex(const uint8_t* digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 20; ++i) {
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 15];
    }
    return out;
}

std::string Hex(const Sha1Hash& hash) {
    return Hex(hash.data());
}

// Feeds data in pieces that end at the sorted offsets in cuts, then feeds the rest. Equal cuts
// give zero-length inputs, which must be accepted. The checks use EXPECT because ASSERT cannot be
// used in a function that returns a value.
std::string DigestInPieces(const std::string& data, const std::vector<std::size_t>& cuts) {
    Sha1Context context;
    EXPECT_EQ(Sha1Reset(&context), shaSuccess);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        EXPECT_EQ(Sha1Input(&context, reinterpret_cast<const uint8_t*>(data.data()) + at, cut - at),
                  shaSuccess);
        at = cut;
    }
    EXPECT_EQ(
        Sha1Input(&context, reinterpret_cast<const uint8_t*>(data.data()) + at, data.size() - at),
        shaSuccess);
    uint8_t digest[20];
    EXPECT_EQ(Sha1Result(&context, digest), shaSuccess);
    return Hex(digest);
}

// Restores the automatic choice of block function after a test forced one.
class Sha1Test : public ::testing::Test {
  protected:
    void TearDown() override { Sha1ForcePortable(false); }
};

// message is fed repeat times in a row, so long inputs such as one million bytes need not be
// written out.
struct Vector {
    const char* name;
    std::string message;
    int repeat;
    const char* digest;
};

TEST_F(Sha1Test, Fips180And3174Vectors) {
    const Vector vectors[] = {
        {"empty", "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"one million a", "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"RFC 3174 test 4", "0123456701234567012345670123456701234567012345670123456701234567", 10,
         "dea356a2cddd90c7a7ecedc5ebb563934f460452"},
    };
    // The same vectors run with the automatic choice and with the portable function forced.
    for (bool portable : {false, true}) {
        Sha1ForcePortable(portable);
        for (const Vector& v : vectors) {
            SCOPED_TRACE(std::string(v.name) + (portable ? " portable" : " automatic"));
            std::string whole;
            for (int i = 0; i < v.repeat; ++i)
                whole += v.message;
            EXPECT_EQ(Hex(Sha1Of(whole.data(), whole.size())), v.digest);

            // The same through repeated input calls of the message, as RFC 3174 tests it.
            Sha1Context context;
            ASSERT_EQ(Sha1Reset(&context), shaSuccess);
            for (int i = 0; i < v.repeat; ++i) {
                ASSERT_EQ(Sha1Input(&context, reinterpret_cast<const uint8_t*>(v.message.data()),
                                    v.message.size()),
                          shaSuccess);
            }
            uint8_t digest[20];
            ASSERT_EQ(Sha1Result(&context, digest), shaSuccess);
            EXPECT_EQ(Hex(digest), v.digest);
        }
    }
}

TEST_F(Sha1Test, ReportsWhichImplementationRuns) {
    Sha1ForcePortable(true);
    EXPECT_STREQ(Sha1Implementation(), "portable");
    Sha1ForcePortable(false);
    const std::string name = Sha1Implementation();
    // The automatic choice depends on the processor, so either name is valid.
    EXPECT_TRUE(name == "portable" || name == "sha-ni") << name;
}

// The fast block function and the portable one agree on every length around the block size
// and on random lengths, whatever the split of the input into Sha1Input calls.
TEST_F(Sha1Test, FastAndPortableAgreeOnRandomLengthsAndSplits) {
    // A fixed seed makes the data, the lengths and the splits the same on every run.
    std::mt19937 random(20240611);
    std::string data(3100, '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    std::vector<std::size_t> lengths;
    // Every length from 0 to 200 is covered, which includes the padding boundaries around one and
    // two 64-byte blocks, such as 55, 56 and 64.
    for (std::size_t n = 0; n <= 200; ++n)
        lengths.push_back(n);
    for (int i = 0; i < 300; ++i)
        lengths.push_back(random() % 3001);

    for (std::size_t length : lengths) {
        // A random start of up to 63 varies where the message begins in memory. 3100 bytes leave
        // room for 63 + 3000.
        const std::string message = data.substr(random() % 64, length);
        std::vector<std::size_t> cuts;
        const int pieces = static_cast<int>(random() % 5);
        for (int p = 0; p < pieces; ++p)
            cuts.push_back(length == 0 ? 0 : random() % (length + 1));
        std::sort(cuts.begin(), cuts.end());

        Sha1ForcePortable(true);
        const std::string portableWhole = Hex(Sha1Of(message.data(), message.size()));
        const std::string portableSplit = DigestInPieces(message, cuts);
        Sha1ForcePortable(false);
        const std::string fastWhole = Hex(Sha1Of(message.data(), message.size()));
        const std::string fastSplit = DigestInPieces(message, cuts);
        SCOPED_TRACE("length " + std::to_string(length));
        EXPECT_EQ(portableWhole, portableSplit);
        EXPECT_EQ(portableWhole, fastWhole);
        EXPECT_EQ(portableWhole, fastSplit);
    }
}

TEST_F(Sha1Test, UnalignedInputGivesTheSameDigest) {
    std::string buffer(4096 + 64, 'x');
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<char>(i * 7);
    const Sha1Hash aligned = Sha1Of(buffer.data(), 4096);
    // The leading dot shifts the same 4096 bytes one byte from the start of the allocation. The
    // digest must not depend on where the input starts.
    std::string shifted = "." + buffer.substr(0, 4096);
    EXPECT_EQ(Sha1Of(shifted.data() + 1, 4096), aligned);
}

TEST_F(Sha1Test, ResultCodesOfTheReferenceInterface) {
    Sha1Context context;
    uint8_t digest[20];
    const uint8_t byte = 'a';

    EXPECT_EQ(Sha1Reset(nullptr), shaNull);
    EXPECT_EQ(Sha1Reset(&context), shaSuccess);
    EXPECT_EQ(Sha1Input(&context, &byte, 0), shaSuccess);
    EXPECT_EQ(Sha1Input(nullptr, &byte, 0), shaSuccess) << "a count of 0 returns at once";
    EXPECT_EQ(Sha1Input(nullptr, &byte, 1), shaNull);
    EXPECT_EQ(Sha1Input(&context, nullptr, 1), shaNull);
    EXPECT_EQ(Sha1Result(nullptr, digest), shaNull);
    EXPECT_EQ(Sha1Result(&context, nullptr), shaNull);

    ASSERT_EQ(Sha1Input(&context, reinterpret_cast<const uint8_t*>("abc"), 3), shaSuccess);
    ASSERT_EQ(Sha1Result(&context, digest), shaSuccess);
    EXPECT_EQ(Hex(digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // After a result, the context is marked computed, and its length and message block are
    // cleared.
    EXPECT_EQ(context.computed, 1);
    EXPECT_EQ(context.lengthLow, 0u);
    EXPECT_EQ(context.lengthHigh, 0u);
    for (uint8_t b : context.messageBlock)
        EXPECT_EQ(b, 0);

    // A later result call gives the same digest.
    uint8_t again[20] = {};
    EXPECT_EQ(Sha1Result(&context, again), shaSuccess);
    EXPECT_EQ(std::memcmp(digest, again, 20), 0);

    // Input after the result corrupts the context with 3; the result then reports it.
    EXPECT_EQ(Sha1Input(&context, &byte, 1), shaStateError);
    EXPECT_EQ(context.corrupted, shaStateError);
    EXPECT_EQ(Sha1Result(&context, again), shaStateError);
    EXPECT_EQ(Sha1Input(&context, &byte, 1), shaStateError);

    // Reset makes the context usable again.
    EXPECT_EQ(Sha1Reset(&context), shaSuccess);
    EXPECT_EQ(Sha1Result(&context, digest), shaSuccess);
    EXPECT_EQ(Hex(digest), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(Sha1Test, MessageLongerThan2To64BitsCorruptsTheContext) {
    Sha1Context context;
    ASSERT_EQ(Sha1Reset(&context), shaSuccess);
    // As if 2^64 - 16 bits had been read already: two more bytes pass the limit.
    context.lengthHigh = 0xFFFFFFFFu;
    context.lengthLow = 0xFFFFFFF0u;
    const uint8_t bytes[2] = {1, 2};
    EXPECT_EQ(Sha1Input(&context, bytes, 1), shaSuccess);  // exactly 2^64 - 8 bits: still fine
    // The sum would pass 2^64 bits. The return value is not checked here; the corrupted field is
    // checked instead.
    Sha1Input(&context, bytes, 2);
    EXPECT_EQ(context.corrupted, shaInputTooLong);
    uint8_t digest[20];
    EXPECT_EQ(Sha1Result(&context, digest), shaInputTooLong);
    EXPECT_EQ(Sha1Input(&context, bytes, 1), shaInputTooLong);
}

TEST_F(Sha1Test, DigestReturnsTheResultCode) {
    uint8_t digest[20];
    EXPECT_EQ(Sha1Digest(digest, reinterpret_cast<const uint8_t*>("abc"), 3), shaSuccess);
    EXPECT_EQ(Hex(digest), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // A null digest buffer is reported as shaNull.
    EXPECT_EQ(Sha1Digest(nullptr, reinterpret_cast<const uint8_t*>("abc"), 3), shaNull);
}

}  // namespace
}  // namespace zelvora
