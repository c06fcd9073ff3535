// File: tools/arg_number.h
//
// Whole numbers on the tools' command lines: decimal digits only (no sign, blank or suffix),
// inside [min, max]. Anything else is a usage error; strtol and friends would instead wrap,
// clamp or skip ("4294967297" becoming 1, "-1" becoming a huge unsigned value).
#pragma once

#include <cstdint>
#include <optional>

namespace tools {

inline std::optional<std::int64_t> ParseArgNumber(const char* text, std::int64_t min, std::int64_t max) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  std::int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    const int digit = *p - '0';
    // Past max, long before any overflow. A digit above max is past it at once: (max - digit)
    // would be negative, and its division rounds towards zero.
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value < min) return std::nullopt;
  return value;
}

}  // namespace tools
