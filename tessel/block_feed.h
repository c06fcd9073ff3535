// File: tessel/block_feed.h
//
// The 64-byte block buffering and the final padding that MD5 and SHA-256 share: bytes are
// collected into whole blocks for the compression function, and the message ends with 0x80,
// zeros up to 56 bytes modulo 64, and the bit count in 8 bytes (byte order per digest).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tessel {

// Feeds bytes through `buffer`; `count` is the number of bytes fed before this call and is
// advanced. `transform` is called with each whole block.
template <typename Transform>
void FeedBlocks(std::uint8_t (&buffer)[64], std::uint64_t& count, const void* data, std::size_t length,
                Transform transform) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::size_t have = static_cast<std::size_t>(count % 64);
  count += length;
  if (have > 0) {
    std::size_t take = 64 - have < length ? 64 - have : length;
    std::memcpy(buffer + have, p, take);
    p += take;
    length -= take;
    have += take;
    if (have < 64) return;
    transform(buffer);
  }
  for (; length >= 64; p += 64, length -= 64) transform(p);
  if (length > 0) std::memcpy(buffer, p, length);
}

// Feeds the padding and the bit count (little-endian for MD5, big-endian for SHA-256).
template <typename Feed>
void FeedPadding(std::uint64_t count, bool big_endian_length, Feed feed) {
  static const std::uint8_t kPad[64] = {0x80};
  std::uint64_t bits = count * 8;
  std::size_t have = static_cast<std::size_t>(count % 64);
  feed(kPad, have < 56 ? 56 - have : 120 - have);
  std::uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(bits >> (big_endian_length ? 56 - 8 * i : 8 * i));
  feed(len, 8);
}

}  // namespace tessel
