/*
 * Computes MD5 digests by RFC 1321. Md5Context holds the four state words and a partial block.
 * update passes the data, with buffer_ and count_, to FeedBlocks, whose callback runs Md5Block on
 * each block it is handed. finishHex feeds the padding through update, then writes the state words
 * out byte by byte as 32 hex characters.
 */
#include "tessel/md5.h"

#include <cstring>

#include "tessel/block_feed.h"
#include "tessel/hex.h"

namespace tessel {
namespace {

// The shifts used here run from 4 to 23, so 32 - n never reaches 32.
std::uint32_t Rotl(std::uint32_t x, std::uint32_t n) { return (x << n) | (x >> (32 - n)); }

// The four auxiliary functions of RFC 1321, section 3.4, in forms that need fewer operations.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
// G's two masks never overlap, so a sum gives the same bits and lets both halves run at once.
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (z & x) + (~z & y); }
// F above picks the y bit where x has a 1 and the z bit where x has a 0; H is plain parity, with
// each result bit set when an odd number of the three inputs have it set.
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// One step: a = b + ((a + fn(b, c, d) + x + t) <<< s).
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x,
                 std::uint32_t t, std::uint32_t s) {
  // All sums wrap modulo 2^32, as MD5 requires, because the words are unsigned.
  a = b + Rotl(a + Fn(b, c, d) + x + t, s);
}

}  // namespace

// The four starting words are the ones RFC 1321 gives, and buffer_ starts zeroed.
Md5Context::Md5Context() : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476}, buffer_{} {}

// The 64 steps written out with the standard's constants, so that the compiler keeps the
// four words in registers instead of running a loop with a branch per step.
void Md5Block(std::uint32_t state[4], const std::uint8_t block[64]) {
  std::uint32_t x[16];
  // Words are read little-endian: the bytes 01 02 03 04 give 0x04030201.
  for (int i = 0; i < 16; ++i) {
    x[i] = static_cast<std::uint32_t>(block[i * 4]) | static_cast<std::uint32_t>(block[i * 4 + 1]) << 8 |
           static_cast<std::uint32_t>(block[i * 4 + 2]) << 16 |
           static_cast<std::uint32_t>(block[i * 4 + 3]) << 24;
  }
  // These are working copies; the block changes state only through the additions at the end.
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  // Round 1 takes the words in order 0 to 15. Each line rotates which variable is updated (a, d,
  // c, b), and the shifts repeat 7, 12, 17, 22.
  Step<F>(a, b, c, d, x[0], 0xd76aa478, 7);
  Step<F>(d, a, b, c, x[1], 0xe8c7b756, 12);
  Step<F>(c, d, a, b, x[2], 0x242070db, 17);
  Step<F>(b, c, d, a, x[3], 0xc1bdceee, 22);
  Step<F>(a, b, c, d, x[4], 0xf57c0faf, 7);
  Step<F>(d, a, b, c, x[5], 0x4787c62a, 12);
  Step<F>(c, d, a, b, x[6], 0xa8304613, 17);
  Step<F>(b, c, d, a, x[7], 0xfd469501, 22);
  Step<F>(a, b, c, d, x[8], 0x698098d8, 7);
  Step<F>(d, a, b, c, x[9], 0x8b44f7af, 12);
  Step<F>(c, d, a, b, x[10], 0xffff5bb1, 17);
  Step<F>(b, c, d, a, x[11], 0x895cd7be, 22);
  Step<F>(a, b, c, d, x[12], 0x6b901122, 7);
  Step<F>(d, a, b, c, x[13], 0xfd987193, 12);
  Step<F>(c, d, a, b, x[14], 0xa679438e, 17);
  Step<F>(b, c, d, a, x[15], 0x49b40821, 22);

  // Round 2 takes word (1 + 5i) mod 16 at step i: 1, 6, 11, 0, 5 and so on, with shifts 5, 9, 14,
  // 20.
  Step<G>(a, b, c, d, x[1], 0xf61e2562, 5);
  Step<G>(d, a, b, c, x[6], 0xc040b340, 9);
  Step<G>(c, d, a, b, x[11], 0x265e5a51, 14);
  Step<G>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
  Step<G>(a, b, c, d, x[5], 0xd62f105d, 5);
  Step<G>(d, a, b, c, x[10], 0x02441453, 9);
  Step<G>(c, d, a, b, x[15], 0xd8a1e681, 14);
  Step<G>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
  Step<G>(a, b, c, d, x[9], 0x21e1cde6, 5);
  Step<G>(d, a, b, c, x[14], 0xc33707d6, 9);
  Step<G>(c, d, a, b, x[3], 0xf4d50d87, 14);
  Step<G>(b, c, d, a, x[8], 0x455a14ed, 20);
  Step<G>(a, b, c, d, x[13], 0xa9e3e905, 5);
  Step<G>(d, a, b, c, x[2], 0xfcefa3f8, 9);
  Step<G>(c, d, a, b, x[7], 0x676f02d9, 14);
  Step<G>(b, c, d, a, x[12], 0x8d2a4c8a, 20);

  // Round 3 takes word (5 + 3i) mod 16: 5, 8, 11, 14, 1 and so on, with shifts 4, 11, 16, 23.
  Step<H>(a, b, c, d, x[5], 0xfffa3942, 4);
  Step<H>(d, a, b, c, x[8], 0x8771f681, 11);
  Step<H>(c, d, a, b, x[11], 0x6d9d6122, 16);
  Step<H>(b, c, d, a, x[14], 0xfde5380c, 23);
  Step<H>(a, b, c, d, x[1], 0xa4beea44, 4);
  Step<H>(d, a, b, c, x[4], 0x4bdecfa9, 11);
  Step<H>(c, d, a, b, x[7], 0xf6bb4b60, 16);
  Step<H>(b, c, d, a, x[10], 0xbebfbc70, 23);
  Step<H>(a, b, c, d, x[13], 0x289b7ec6, 4);
  Step<H>(d, a, b, c, x[0], 0xeaa127fa, 11);
  Step<H>(c, d, a, b, x[3], 0xd4ef3085, 16);
  Step<H>(b, c, d, a, x[6], 0x04881d05, 23);
  Step<H>(a, b, c, d, x[9], 0xd9d4d039, 4);
  Step<H>(d, a, b, c, x[12], 0xe6db99e5, 11);
  Step<H>(c, d, a, b, x[15], 0x1fa27cf8, 16);
  Step<H>(b, c, d, a, x[2], 0xc4ac5665, 23);

  // Round 4 takes word 7i mod 16: 0, 7, 14, 5 and so on, with shifts 6, 10, 15, 21.
  Step<I>(a, b, c, d, x[0], 0xf4292244, 6);
  Step<I>(d, a, b, c, x[7], 0x432aff97, 10);
  Step<I>(c, d, a, b, x[14], 0xab9423a7, 15);
  Step<I>(b, c, d, a, x[5], 0xfc93a039, 21);
  Step<I>(a, b, c, d, x[12], 0x655b59c3, 6);
  Step<I>(d, a, b, c, x[3], 0x8f0ccc92, 10);
  Step<I>(c, d, a, b, x[10], 0xffeff47d, 15);
  Step<I>(b, c, d, a, x[1], 0x85845dd1, 21);
  Step<I>(a, b, c, d, x[8], 0x6fa87e4f, 6);
  Step<I>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
  Step<I>(c, d, a, b, x[6], 0xa3014314, 15);
  Step<I>(b, c, d, a, x[13], 0x4e0811a1, 21);
  Step<I>(a, b, c, d, x[4], 0xf7537e82, 6);
  Step<I>(d, a, b, c, x[11], 0xbd3af235, 10);
  Step<I>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
  Step<I>(b, c, d, a, x[9], 0xeb86d391, 21);

  // Adding the block's result to the incoming state, modulo 2^32, chains each block onto all the
  // blocks before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Md5Context::update(const void* data, std::size_t length) {
  // buffer_ and count_ go to FeedBlocks with the data, and each block FeedBlocks hands to the
  // lambda goes through Md5Block on state_.
  FeedBlocks(buffer_, count_, data, length, [this](const std::uint8_t* block) { Md5Block(state_, block); });
}

std::string Md5Context::finishHex() {
  // The padding goes through update like ordinary data, so its last block runs through Md5Block
  // like any other.
  FeedPadding(count_, false, [this](const std::uint8_t* bytes, std::size_t n) { update(bytes, n); });
  std::uint8_t digest[16];
  // Each word is written low byte first: a state word of 0x67452301 yields the bytes 01 23 45 67,
  // which print as "01234567".
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest[i * 4 + j] = static_cast<std::uint8_t>(state_[i] >> (8 * j));
  }
  return HexLower(digest, sizeof digest);
}

}  // namespace tessel
