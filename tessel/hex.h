// File: tessel/hex.h
//
// Lower-case hexadecimal text of bytes, high nibble first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessel {

inline std::string HexLower(const std::uint8_t* bytes, std::size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(length * 2, '0');
  for (std::size_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

}  // namespace tessel
