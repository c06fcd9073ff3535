// File: tessel/crc32.h
//
// CRC-32/ISO-HDLC (the checksum of zlib and PNG), a byte at a time through the 256-entry table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessel {

// Continues `crc` (0 to begin) over the bytes.
std::uint32_t Crc32Update(std::uint32_t crc, const void* data, std::size_t length);

}  // namespace tessel
