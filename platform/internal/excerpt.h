// File: platform/internal/excerpt.h
//
// A text of the user's (a field of machine.json, a path) told in one line of bounded length,
// whatever it holds: for the lines a program prints on stderr as it stops.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::internal {

// At most `max` bytes of `text`, cut at a character's start and marked "..." when cut, with
// control characters written as \xNN.
inline std::string Excerpt(std::string_view text, std::size_t max) {
  const bool cut = text.size() > max;
  if (cut) {
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
  }
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    } else {
      out += c;
    }
  }
  if (cut) out += "...";
  return out;
}

}  // namespace platform::internal
