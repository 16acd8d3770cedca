/*
 * Tests the text formatters for rates, sizes, durations, percentages and fixed-point numbers,
 * along with the byte escaper and the printf helper, each against tables of inputs and expected
 * strings. A fixture switches the C library to a Spanish locale built by the test support code.
 * This shows the formatters keep a decimal point even where printf would write a comma. The
 * fixture skips when the locale can't be set up and restores the previous locale afterwards.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "core/Format.h"
#include "support/SpanishLocale.h"
#include "support/TempDir.h"

namespace zelvora {
namespace {

// Units step at each power of 1024, with two decimals from KBps up: 1536 / 1024 = 1.50. The unit
// is picked before rounding, so 1048575 gives 1023.999, which shows as 1024.00 KBps. INT32_MIN is
// read as 2147483648, which gives 2048.00 MBps.
TEST(FormatTest, Rate) {
    const struct {
        int32_t rate;
        const char* text;
    } cases[] = {
        {0, "0 Bps"},
        {1023, "1023 Bps"},
        {1024, "1.00 KBps"},
        {1536, "1.50 KBps"},
        {1048575, "1024.00 KBps"},
        {1048576, "1.00 MBps"},
        {-1, "4096.00 MBps"},  // read as 4294967295
        {INT32_MIN, "2048.00 MBps"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatRate(c.rate), c.text) << c.rate;
}

// TB is the largest unit, so UINT64_MAX shows as 2^64 / 2^40 = 16777216.00 TB.
TEST(FormatTest, Size) {
    const struct {
        uint64_t size;
        const char* text;
    } cases[] = {
        {0, "0 Bytes"},
        {1023, "1023 Bytes"},
        {1024, "1.00 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1572864, "1.50 MB"},
        {1073741824, "1.00 GB"},
        {5368709120ULL, "5.00 GB"},
        {1ULL << 40, "1.00 TB"},
        {5 * (1ULL << 40) + (1ULL << 39), "5.50 TB"},
        {UINT64_MAX, "16777216.00 TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSize(c.size), c.text) << c.size;
}

// Once a larger unit appears, every smaller unit is shown too, even at zero, and a count of
// exactly one takes the singular. A year counts 365 days: 31536000 seconds is one year and
// 31622400 is one year and one day. UINT32_MAX is 136 such years plus 70 days, 6 hours, 28 minutes
// and 15 seconds.
TEST(FormatTest, Duration) {
    const struct {
        uint32_t seconds;
        const char* text;
    } cases[] = {
        {0, "0 Segundos"},
        {1, "1 Segundo"},
        {59, "59 Segundos"},
        {60, "1 Minuto 0 Segundos"},
        {61, "1 Minuto 1 Segundo"},
        {3600, "1 Hora 0 Minutos 0 Segundos"},
        {3661, "1 Hora 1 Minuto 1 Segundo"},
        {7322, "2 Horas 2 Minutos 2 Segundos"},
        {90061,
         "1 D\xC3\xAD"
         "a 1 Hora 1 Minuto 1 Segundo"},
        {172800,
         "2 D\xC3\xAD"
         "as 0 Horas 0 Minutos 0 Segundos"},
        {31536000,
         "1 A\xC3\xB1o 0 D\xC3\xAD"
         "as 0 Horas 0 Minutos 0 Segundos"},
        {31622400,
         "1 A\xC3\xB1o 1 D\xC3\xAD"
         "a 0 Horas 0 Minutos 0 Segundos"},
        {63072000,
         "2 A\xC3\xB1os 0 D\xC3\xAD"
         "as 0 Horas 0 Minutos 0 Segundos"},
        {UINT32_MAX,
         "136 A\xC3\xB1os 70 D\xC3\xAD"
         "as 6 Horas 28 Minutos 15 Segundos"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

// Every byte becomes '%' and two uppercase hex digits, letters included. So 20 bytes give 60
// characters, and zero bytes give an empty string.
TEST(FormatTest, UrlEscapeEscapesEveryByte) {
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(UrlEscape(abc, 3), "%61%62%63");
    const uint8_t edges[] = {0x00, 0x7F, 0xFF};
    EXPECT_EQ(UrlEscape(edges, 3), "%00%7F%FF");
    EXPECT_EQ(UrlEscape(abc, 0), "");
    uint8_t hash[20];
    for (int i = 0; i < 20; ++i)
        hash[i] = static_cast<uint8_t>(i * 13);
    EXPECT_EQ(UrlEscape(hash, 20).size(), 60u);
}

// A 1002-character result checks that long outputs come back whole.
TEST(FormatTest, StringPrintfHandlesLongResults) {
    EXPECT_EQ(StringPrintf("%d-%s", 42, "x"), "42-x");
    const std::string longText(1000, 'z');
    EXPECT_EQ(StringPrintf("<%s>", longText.c_str()), "<" + longText + ">");
    EXPECT_EQ(StringPrintf("%s", ""), "");
}

// The process runs under the user's locale (Qt sets it from LANG); a Spanish one writes "1,50"
// for printf's "%.2f". What the program shows keeps the decimal point all the same.
class SpanishLocaleFormatTest : public ::testing::Test {
  protected:
    // Skips when the support code couldn't build the locale. LOCPATH points the C library at the
    // built locale's folder for as long as the fixture lives.
    void SetUp() override {
        if (test::SpanishLocale::Folder().empty())
            GTEST_SKIP() << test::SpanishLocale::Problem();
        locpath_.emplace("LOCPATH", test::SpanishLocale::Folder());
        // The name is copied because the string setlocale returns may be overwritten by the next
        // call.
        saved_ = std::setlocale(LC_ALL, nullptr);
        if (std::setlocale(LC_ALL, test::SpanishLocale::kName) == nullptr)
            GTEST_SKIP() << "the C library does not take the built " << test::SpanishLocale::kName;
        char probe[16];
        std::snprintf(probe, sizeof probe, "%.2f", 1.5);
        // Confirms the switch really took effect, so a passing test did run under a decimal comma.
        ASSERT_STREQ(probe, "1,50") << "the locale in force has no decimal comma";
    }
    void TearDown() override {
        // saved_ is empty only when SetUp skipped before changing anything, and then there is
        // nothing to restore.
        if (!saved_.empty())
            std::setlocale(LC_ALL, saved_.c_str());
    }

  private:
    std::optional<test::ScopedEnv> locpath_;
    std::string saved_;
};

// The table is built inside the test body, so every formatter runs with the Spanish locale in
// force. 123456789 / 1048576 rounds to 117.74, and 99.999 rounds up to 100.00%. A share of a zero
// whole shows 0.00%, and 1572864 of 6291456 is 25%. 0.05 is stored slightly above 0.05, so it
// rounds up to 0.1.
TEST_F(SpanishLocaleFormatTest, NumbersKeepTheDecimalPoint) {
    const struct {
        std::string text;
        const char* expected;
    } cases[] = {
        {FormatRate(1536), "1.50 KBps"},
        {FormatRate(1048576 + 524288), "1.50 MBps"},
        {FormatRate(1023), "1023 Bps"},
        {FormatSize(1536), "1.50 KB"},
        {FormatSize(1572864), "1.50 MB"},
        {FormatSize(1610612736), "1.50 GB"},
        {FormatSize(5 * (1ULL << 40) + (1ULL << 39)), "5.50 TB"},
        {FormatSize(123456789), "117.74 MB"},
        {FormatPercent(0.0), "0.00%"},
        {FormatPercent(99.999), "100.00%"},
        {FormatPercent(12.345678), "12.35%"},
        {FormatSizeAndShare(1572864, 6291456), "1.50 MB (25.00%)"},
        {FormatSizeAndShare(100, 0), "100 Bytes (0.00%)"},
        {FormatFixed(2.25, 1), "2.2"},  // exact in binary: the tie goes to the even digit
        {FormatFixed(0.05, 1), "0.1"},
        {FormatFixed(1234567.891, 2), "1234567.89"},
        {FormatFixed(-0.5, 2), "-0.50"},
        {FormatDuration(90061),
         "1 D\xC3\xAD"
         "a 1 Hora 1 Minuto 1 Segundo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.expected);
}

}  // namespace
}  // namespace zelvora
