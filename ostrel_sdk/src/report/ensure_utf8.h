// File: ostrel_sdk/src/report/ensure_utf8.h
//
// The text rule every analytics value passes: well-formed UTF-8 stays as it is; anything else
// is read as the machine's ANSI code page and re-encoded, or becomes "Invalid UTF-8 String".
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ostrel {

// Holds a UTF-8 text and its number of code points. Assigning malformed text keeps the
// previous value and throws std::invalid_argument("Invalid UTF-8 string\n"). C0 and C1
// lead bytes count as well-formed two-byte sequences, as the collector's side expects.
class Utf8String {
 public:
  Utf8String& operator=(std::string_view text);
  const std::string& text() const { return text_; }
  std::size_t code_points() const { return code_points_; }

 private:
  std::string text_;
  std::size_t code_points_ = 0;
};

// The number of code points of well-formed text, or -1 when it is malformed.
long long CountUtf8CodePoints(std::string_view text);

std::string EnsureUtf8(const std::string& text);

}  // namespace ostrel
