#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelvora {

// The Spanish texts of the user interface. Units are powers of 1024.
std::string FormatRate(int32_t bytesPerSecond);  // "1.50 KBps"
std::string FormatSize(uint64_t bytes);          // "1.50 MB", "0 Bytes"
std::string FormatDuration(uint32_t seconds);    // "1 Día 1 Hora 1 Minuto 1 Segundo"
std::string UrlEscape(const uint8_t* data, std::size_t length);  // every byte as "%XX"

// `value` with exactly `decimals` digits after a "." ("1.50"), whatever the process locale:
// texts of this program never take the user's decimal comma. Every fractional number shown
// goes through here, never through a printf "%f".
std::string FormatFixed(double value, int decimals);
// FormatFixed(value, 2) + "%": "0.00%".
std::string FormatPercent(double value);
// An amount and its share of a whole: "1.50 MB (12.34%)"; a share of nothing is 0.00%.
std::string FormatSizeAndShare(uint64_t bytes, uint64_t whole);

// printf-style formatting into a std::string. Its "%f" would follow the process locale
// (Qt sets it from LANG), so fractional numbers go through FormatFixed instead.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zelvora
