/*
 * Builds the texts the user interface shows: printf-style strings, fixed-point numbers, sizes,
 * rates, shares, durations and URL escapes. FormatFixed writes through std::to_chars, so the
 * decimal point never follows the process locale. Size, rate and share texts pick a 1024-based
 * unit and then call FormatFixed or StringPrintf.
 */
#include "core/Format.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <system_error>

namespace zelvora {

std::string StringPrintf(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf consumes args, so a copy is kept for a second pass when the text does
    // not fit in 256 bytes.
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string out;
    if (needed < 0) {
        va_end(copy);
        return out;
    }
    if (static_cast<std::size_t>(needed) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(needed));
    } else {
        // One extra byte holds the NUL that vsnprintf writes: needed 300 gives a 301-byte buffer,
        // and the string is then cut back to 300.
        out.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(out.data(), out.size(), format, copy);
        out.resize(static_cast<std::size_t>(needed));
    }
    va_end(copy);
    return out;
}

std::string FormatFixed(double value, int decimals) {
    // The largest double has 309 integer digits; no caller asks for more than a few decimals.
    char text[400];
    auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    // to_chars fails only when the text does not fit the buffer; the caller then gets an empty
    // string.
    if (error != std::errc())
        return {};
    return std::string(text, end);
}

std::string FormatPercent(double value) {
    return FormatFixed(value, 2) + "%";
}

std::string FormatSizeAndShare(uint64_t bytes, uint64_t whole) {
    // A zero whole gives a share of 0 instead of a division by zero.
    const double share =
        whole == 0 ? 0.0 : static_cast<double>(bytes) * 100.0 / static_cast<double>(whole);
    return FormatSize(bytes) + " (" + FormatPercent(share) + ")";
}

std::string FormatRate(int32_t bytesPerSecond) {
    // Read as unsigned, so a negative rate shows as a large MBps figure. For example, 1536 falls
    // between the bounds and gives 1536 / 1024 = "1.50 KBps".
    const uint32_t r = static_cast<uint32_t>(bytesPerSecond);
    if (r >= 1048576u)
        return FormatFixed(static_cast<double>(r) / 1048576.0, 2) + " MBps";
    if (r < 1024u)
        return StringPrintf("%d Bps", static_cast<int>(r));
    return FormatFixed(static_cast<double>(r) / 1024.0, 2) + " KBps";
}

std::string FormatSize(uint64_t bytes) {
    constexpr uint64_t kKB = 1024;
    constexpr uint64_t kMB = kKB * 1024;
    constexpr uint64_t kGB = kMB * 1024;
    constexpr uint64_t kTB = kGB * 1024;
    const double v = static_cast<double>(bytes);
    if (bytes >= kTB)
        return FormatFixed(v / static_cast<double>(kTB), 2) + " TB";
    if (bytes >= kGB)
        return FormatFixed(v / static_cast<double>(kGB), 2) + " GB";
    if (bytes >= kMB)
        return FormatFixed(v / static_cast<double>(kMB), 2) + " MB";
    // Below 1 KB the count fits in an int: 512 gives "512 Bytes".
    if (bytes < kKB)
        return StringPrintf("%d Bytes", static_cast<int>(bytes));
    return FormatFixed(v / static_cast<double>(kKB), 2) + " KB";
}

std::string FormatDuration(uint32_t s) {
    // Texts are UTF-8 in the engine: "Año" and "Día" carry two-byte characters.
    std::string out;
    // A year counts as 365 days, and days are taken modulo 365. Worked example: 90061 s gives 1
    // Día, 25 % 24 = 1 Hora, 1501 % 60 = 1 Minuto and 1 Segundo. Once a larger unit prints, zero
    // smaller units still print: 3600 gives "1 Hora 0 Minutos 0 Segundos".
    if (s >= 31536000u) {
        const uint32_t y = s / 31536000u;
        out += y == 1 ? std::string("1 Año ") : StringPrintf("%u Años ", y);
    }
    if (s >= 86400u) {
        const uint32_t d = (s / 86400u) % 365u;
        out += d == 1 ? std::string("1 Día ") : StringPrintf("%u Días ", d);
    }
    if (s >= 3600u) {
        const uint32_t h = (s / 3600u) % 24u;
        out += h == 1 ? std::string("1 Hora ") : StringPrintf("%u Horas ", h);
    }
    if (s >= 60u) {
        const uint32_t m = (s / 60u) % 60u;
        out += m == 1 ? std::string("1 Minuto ") : StringPrintf("%u Minutos ", m);
    }
    const uint32_t x = s % 60u;
    out += x == 1 ? std::string("1 Segundo") : StringPrintf("%u Segundos", x);
    return out;
}

std::string UrlEscape(const uint8_t* data, std::size_t length) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    if (data == nullptr)
        return out;
    // Each byte becomes exactly three characters, so the string is sized once. A null data pointer
    // yields an empty string.
    out.resize(length * 3);
    for (std::size_t i = 0; i < length; ++i) {
        out[3 * i] = '%';
        out[3 * i + 1] = kHex[data[i] >> 4];
        out[3 * i + 2] = kHex[data[i] & 15];
    }
    return out;
}

}  // namespace zelvora
