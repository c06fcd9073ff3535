/*
 * AES-128 on single 16-byte blocks. AesExpandKey fills the context with 11 round keys of 16 bytes
 * each. AesEncryptBlock and AesDecryptBlock transform one block in place using those keys, so the
 * key has to be expanded first. Both S-boxes are computed at compile time. Any chaining or padding
 * is left to the caller.
 */
#include "ostrel_sdk/src/report/aes128.h"

#include <array>
#include <cstring>

namespace ostrel {
namespace {

// Multiplies by x in GF(2^8), reducing by 0x1B when the top bit shifts out. Example: 0x80 becomes
// 0x1B.
constexpr std::uint8_t Xtime(std::uint8_t x) {
  return static_cast<std::uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add multiplication. Example: Mul(0x57, 0x13) is 0xFE.
constexpr std::uint8_t Mul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = Xtime(a);
    b >>= 1;
  }
  return r;
}

// Valid for n from 1 to 7, the only values used here.
constexpr std::uint8_t Rotl(std::uint8_t x, int n) {
  return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}

// The S-box from its definition: the multiplicative inverse in GF(2^8), then the affine map.
// Inverses come from the powers of the generator 3 (3^k has the inverse 3^(255-k)), which
// keeps the compile-time work small enough for every compiler's step limit.
constexpr std::array<std::uint8_t, 256> MakeSbox() {
  std::array<std::uint8_t, 256> power{};
  std::array<int, 256> log{};
  std::uint8_t p = 1;
  for (int k = 0; k < 255; ++k) {
    power[k] = p;
    log[p] = k;
    // p ^ Xtime(p) is p times 3. Because 3 generates the group, 255 steps visit every nonzero byte
    // once.
    p = static_cast<std::uint8_t>(p ^ Xtime(p));
  }
  std::array<std::uint8_t, 256> s{};
  for (int x = 0; x < 256; ++x) {
    // Zero has no inverse and maps to 0, which gives S(0) = 0x63. The % 255 turns log 0 (x = 1)
    // into index 0, so 1 is its own inverse.
    std::uint8_t inv = x == 0 ? 0 : power[(255 - log[x]) % 255];
    s[x] = static_cast<std::uint8_t>(inv ^ Rotl(inv, 1) ^ Rotl(inv, 2) ^ Rotl(inv, 3) ^ Rotl(inv, 4) ^ 0x63);
  }
  return s;
}

constexpr std::array<std::uint8_t, 256> MakeInverse(const std::array<std::uint8_t, 256>& s) {
  std::array<std::uint8_t, 256> inv{};
  for (int x = 0; x < 256; ++x) inv[s[x]] = static_cast<std::uint8_t>(x);
  return inv;
}

constexpr auto kSbox = MakeSbox();
constexpr auto kInvSbox = MakeInverse(kSbox);
static_assert(kSbox[0x00] == 0x63 && kSbox[0x53] == 0xED && kSbox[0xFF] == 0x16);

void AddRoundKey(std::uint8_t* state, const std::uint8_t* key) {
  for (int i = 0; i < 16; ++i) state[i] ^= key[i];
}

// The state is column-major: byte r + 4c is row r of column c.
void ShiftRows(std::uint8_t* s) {
  std::uint8_t t[16];
  for (int c = 0; c < 4; ++c) {
    // Row r is rotated left by r columns. For example, row 1 of column 0 takes row 1 of column 1.
    for (int r = 0; r < 4; ++r) t[r + 4 * c] = s[r + 4 * ((c + r) % 4)];
  }
  std::memcpy(s, t, 16);
}

void InvShiftRows(std::uint8_t* s) {
  std::uint8_t t[16];
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) t[r + 4 * ((c + r) % 4)] = s[r + 4 * c];
  }
  std::memcpy(s, t, 16);
}

void MixColumns(std::uint8_t* s) {
  for (int c = 0; c < 4; ++c) {
    std::uint8_t* col = s + 4 * c;
    const std::uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = static_cast<std::uint8_t>(Mul(a0, 2) ^ Mul(a1, 3) ^ a2 ^ a3);
    col[1] = static_cast<std::uint8_t>(a0 ^ Mul(a1, 2) ^ Mul(a2, 3) ^ a3);
    col[2] = static_cast<std::uint8_t>(a0 ^ a1 ^ Mul(a2, 2) ^ Mul(a3, 3));
    col[3] = static_cast<std::uint8_t>(Mul(a0, 3) ^ a1 ^ a2 ^ Mul(a3, 2));
  }
}

void InvMixColumns(std::uint8_t* s) {
  for (int c = 0; c < 4; ++c) {
    std::uint8_t* col = s + 4 * c;
    const std::uint8_t a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = static_cast<std::uint8_t>(Mul(a0, 14) ^ Mul(a1, 11) ^ Mul(a2, 13) ^ Mul(a3, 9));
    col[1] = static_cast<std::uint8_t>(Mul(a0, 9) ^ Mul(a1, 14) ^ Mul(a2, 11) ^ Mul(a3, 13));
    col[2] = static_cast<std::uint8_t>(Mul(a0, 13) ^ Mul(a1, 9) ^ Mul(a2, 14) ^ Mul(a3, 11));
    col[3] = static_cast<std::uint8_t>(Mul(a0, 11) ^ Mul(a1, 13) ^ Mul(a2, 9) ^ Mul(a3, 14));
  }
}

}  // namespace

void AesExpandKey(AesContext* context, const std::uint8_t key[16]) {
  std::uint8_t* w = context->round_keys;
  std::memcpy(w, key, 16);
  std::uint8_t rcon = 0x01;
  // Builds 44 four-byte words. Every fourth word is rotated, passed through the S-box and XORed
  // with rcon. rcon doubles each time: 01, 02, …, 80, 1B, 36.
  for (int i = 4; i < 44; ++i) {
    std::uint8_t t[4] = {w[4 * (i - 1)], w[4 * (i - 1) + 1], w[4 * (i - 1) + 2], w[4 * (i - 1) + 3]};
    if (i % 4 == 0) {
      const std::uint8_t first = t[0];
      t[0] = static_cast<std::uint8_t>(kSbox[t[1]] ^ rcon);
      t[1] = kSbox[t[2]];
      t[2] = kSbox[t[3]];
      t[3] = kSbox[first];
      rcon = Xtime(rcon);
    }
    for (int j = 0; j < 4; ++j) w[4 * i + j] = static_cast<std::uint8_t>(w[4 * (i - 4) + j] ^ t[j]);
  }
}

void AesEncryptBlock(const AesContext* context, std::uint8_t block[16]) {
  // Round 0 applies only the first key. Round 10 skips MixColumns.
  AddRoundKey(block, context->round_keys);
  for (int round = 1; round <= 10; ++round) {
    for (int i = 0; i < 16; ++i) block[i] = kSbox[block[i]];
    ShiftRows(block);
    if (round != 10) MixColumns(block);
    AddRoundKey(block, context->round_keys + 16 * round);
  }
}

void AesDecryptBlock(const AesContext* context, std::uint8_t block[16]) {
  // Offset 160 is the round-10 key. The steps run in inverse order, and InvMixColumns is skipped
  // after the round-0 key.
  AddRoundKey(block, context->round_keys + 160);
  for (int round = 9; round >= 0; --round) {
    InvShiftRows(block);
    for (int i = 0; i < 16; ++i) block[i] = kInvSbox[block[i]];
    AddRoundKey(block, context->round_keys + 16 * round);
    if (round != 0) InvMixColumns(block);
  }
}

}  // namespace ostrel
