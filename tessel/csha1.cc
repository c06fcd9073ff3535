/*
 * Computes SHA-1 over bytes fed in pieces: update gathers them into 64-byte blocks in buffer_ and
 * runs transform on each whole block, folding it into the five state words. finish appends the
 * padding and the big-endian bit count through update, saves the digest and resets the state, so
 * the object can begin a new message; hexDigest reads the saved digest.
 */
#include "tessel/csha1.h"

#include <cstring>

#include "tessel/hex.h"

namespace tessel {
namespace {

std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

CSHA1::CSHA1() : buffer_{}, digest_{} { reset(); }

CSHA1::~CSHA1() { reset(); }

void CSHA1::reset() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  state_[4] = 0xc3d2e1f0;
  count_[0] = count_[1] = 0;
}

void CSHA1::transform(const std::uint8_t* block) {
  // The message schedule in a ring of 16 words, each extended right before its step: a
  // separate pass over 80 words gets vectorised across its own dependencies and stalls.
  std::uint32_t w[16];
  for (int i = 0; i < 16; ++i) {
    w[i] = static_cast<std::uint32_t>(block[i * 4]) << 24 | static_cast<std::uint32_t>(block[i * 4 + 1]) << 16 |
           static_cast<std::uint32_t>(block[i * 4 + 2]) << 8 | static_cast<std::uint32_t>(block[i * 4 + 3]);
  }
  auto schedule = [&w](int i) {
    if (i < 16) return w[i];
    // Word i is rotl(w[i-3] ^ w[i-8] ^ w[i-14] ^ w[i-16], 1); modulo 16 those are slots i+13, i+8,
    // i+2 and i itself, whose old value w[i-16] is overwritten.
    w[i & 15] = Rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
    return w[i & 15];
  };
  std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3], e = state_[4];
  // Five steps per pass, the words renamed instead of moved, and one loop per round, so that
  // no step branches on its round.
  auto rounds = [&](int first, std::uint32_t k, auto f) {
    // v plays a, x plays b and is rotated in place, t plays e and receives the new value; the five
    // calls shift these roles by one, so after five steps the names line up again.
    auto step = [&](std::uint32_t v, std::uint32_t& x, std::uint32_t y, std::uint32_t z, std::uint32_t& t, int i) {
      t += Rotl(v, 5) + f(x, y, z) + k + schedule(i);
      x = Rotl(x, 30);
    };
    for (int i = first; i < first + 20; i += 5) {
      step(a, b, c, d, e, i);
      step(e, a, b, c, d, i + 1);
      step(d, e, a, b, c, i + 2);
      step(c, d, e, a, b, i + 3);
      step(b, c, d, e, a, i + 4);
    }
  };
  rounds(0, 0x5a827999, [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); });
  rounds(20, 0x6ed9eba1, [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; });
  rounds(40, 0x8f1bbcdc, [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (z & (x | y)); });
  rounds(60, 0xca62c1d6, [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; });
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
  state_[4] += e;
}

void CSHA1::update(const std::uint8_t* data, std::size_t length) {
  // Bytes already waiting in buffer_, taken from the bit count: 1000 bits is 125 bytes, leaving
  // 61.
  std::size_t have = (count_[0] >> 3) & 63;
  std::uint64_t bits = (static_cast<std::uint64_t>(count_[1]) << 32 | count_[0]) +
                       static_cast<std::uint64_t>(length) * 8;
  count_[0] = static_cast<std::uint32_t>(bits);
  count_[1] = static_cast<std::uint32_t>(bits >> 32);
  if (have + length < 64) {
    if (length > 0) std::memcpy(buffer_ + have, data, length);
    return;
  }
  std::size_t i = 64 - have;
  std::memcpy(buffer_ + have, data, i);
  transform(buffer_);
  for (; i + 63 < length; i += 64) transform(data + i);
  if (length > i) std::memcpy(buffer_, data + i, length - i);
}

void CSHA1::finish() {
  std::uint8_t length[8];
  // The bit count is captured before padding, because each update advances count_.
  for (int i = 0; i < 4; ++i) {
    length[i] = static_cast<std::uint8_t>(count_[1] >> (24 - 8 * i));
    length[4 + i] = static_cast<std::uint8_t>(count_[0] >> (24 - 8 * i));
  }
  static const std::uint8_t kPad[64] = {0x80};
  std::size_t have = (count_[0] >> 3) & 63;
  update(kPad, have < 56 ? 56 - have : 120 - have);
  update(length, 8);
  for (int i = 0; i < 20; ++i) digest_[i] = static_cast<std::uint8_t>(state_[i / 4] >> (24 - 8 * (i % 4)));
  // digest_ survives the reset, so hexDigest still reads it afterwards.
  reset();
  std::memset(buffer_, 0, sizeof buffer_);
}

void CSHA1::hexDigest(char* out) const {
  std::string hex = HexLower(digest_, sizeof digest_);
  std::memcpy(out, hex.c_str(), hex.size() + 1);
}

}  // namespace tessel
