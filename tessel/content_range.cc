/*
 * Parses a Content-Range value by walking one index through it: optional blanks, the unit "bytes"
 * in any letter case, at least one blank, first-last, a slash, then a total or "*", and trailing
 * blanks up to the end. Any other character, or a range that is reversed or reaches the total,
 * gives no value.
 */
#include "tessel/content_range.h"

#include <cstdint>

#include "platform/text.h"

namespace tessel {
namespace {

void SkipBlanks(std::string_view text, std::size_t* i) {
  while (*i < text.size() && (text[*i] == ' ' || text[*i] == '\t')) ++*i;
}

// Decimal digits only, at least one, within 63 bits.
bool ReadNumber(std::string_view text, std::size_t* i, std::int64_t* out) {
  std::size_t start = *i;
  std::int64_t value = 0;
  for (; *i < text.size() && text[*i] >= '0' && text[*i] <= '9'; ++*i) {
    int digit = text[*i] - '0';
    // Stops before overflow: with value 922337203685477580, the digit 7 still fits but 8 makes
    // this return false.
    if (value > (INT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *out = value;
  return *i > start;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view text) {
  std::size_t i = 0;
  SkipBlanks(text, &i);
  constexpr std::string_view kUnit = "bytes";
  if (text.size() - i < kUnit.size() || !platform::AsciiEqualNoCase(text.substr(i, kUnit.size()), kUnit)) {
    return std::nullopt;
  }
  i += kUnit.size();
  std::size_t after_unit = i;
  SkipBlanks(text, &i);
  // At least one blank must follow the unit, so "bytes100-199/1000" is refused.
  if (i == after_unit) return std::nullopt;
  ContentRange range;
  if (!ReadNumber(text, &i, &range.first)) return std::nullopt;
  if (i >= text.size() || text[i] != '-') return std::nullopt;
  ++i;
  if (!ReadNumber(text, &i, &range.last)) return std::nullopt;
  if (i >= text.size() || text[i] != '/') return std::nullopt;
  ++i;
  if (i < text.size() && text[i] == '*') {
    ++i;
  } else if (!ReadNumber(text, &i, &range.total)) {
    return std::nullopt;
  }
  SkipBlanks(text, &i);
  if (i != text.size()) return std::nullopt;
  if (range.first > range.last) return std::nullopt;
  // last must lie inside a given total: "bytes 0-999/1000" passes, "bytes 0-1000/1000" does not.
  if (range.total != -1 && range.last >= range.total) return std::nullopt;
  return range;
}

}  // namespace tessel
