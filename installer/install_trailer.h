// File: installer/install_trailer.h
//
// The 40 bytes the publisher appends after the distribution payload at the very end of the
// installer file: magic F4 0E, the payload length (32-bit little-endian), and the payload's
// MD5 as 32 hexadecimal digits (either case) followed by a NUL. The payload - JSON text,
// optionally NUL-padded - lies just before them.
#pragma once

#include <cstddef>
#include <cstdint>

struct InstallTrailer {
  static constexpr std::uint16_t kMagic = 0x0EF4;
  static constexpr std::size_t kSize = 40;
  static constexpr std::size_t kDigestOffset = 6;
  static constexpr std::size_t kDigestText = 32;
  // The payload is a few hundred bytes of JSON; a longer one is never read into memory.
  static constexpr std::uint32_t kMaxPayload = 16u << 20;

  std::uint16_t magic = 0;
  std::uint32_t length = 0;
  char digest[34] = {};
};

// Reads the three fields from the trailer's bytes (little-endian, no padding assumed).
inline InstallTrailer DecodeInstallTrailer(const unsigned char (&bytes)[InstallTrailer::kSize]) {
  InstallTrailer t;
  t.magic = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
  t.length = static_cast<std::uint32_t>(bytes[2]) | (static_cast<std::uint32_t>(bytes[3]) << 8) |
             (static_cast<std::uint32_t>(bytes[4]) << 16) |
             (static_cast<std::uint32_t>(bytes[5]) << 24);
  for (std::size_t i = 0; i < sizeof t.digest; ++i) t.digest[i] = static_cast<char>(bytes[6 + i]);
  return t;
}
