#include "installer/sysutil/md5.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/file.h"

namespace sysutil {
namespace {

constexpr std::size_t kFilePiece = 65536;
constexpr int kShareDenyNone = 0x40;

// Per-round shift amounts and the sine-derived constants of RFC 1321, section 3.4.
constexpr std::uint32_t kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr std::uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

std::uint32_t Rotl(std::uint32_t x, std::uint32_t n) { return (x << n) | (x >> (32 - n)); }

void Transform(std::uint32_t state[4], const std::uint8_t block[64]) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = static_cast<std::uint32_t>(block[4 * i]) | (static_cast<std::uint32_t>(block[4 * i + 1]) << 8) |
           (static_cast<std::uint32_t>(block[4 * i + 2]) << 16) |
           (static_cast<std::uint32_t>(block[4 * i + 3]) << 24);
  }
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (std::uint32_t i = 0; i < 64; ++i) {
    std::uint32_t f, g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    std::uint32_t next = b + Rotl(a + f + kSine[i] + x[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Encode(std::uint8_t* out, const std::uint32_t* in, std::size_t words) {
  for (std::size_t i = 0; i < words; ++i) {
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<std::uint8_t>(in[i] >> (8 * b));
  }
}

}  // namespace

void Md5Context::Init() {
  count[0] = count[1] = 0;
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
  std::memset(buffer, 0, sizeof(buffer));
}

void Md5Context::Update(const std::uint8_t* input, std::uint32_t length) {
  std::uint32_t index = (count[0] >> 3) & 0x3F;
  std::uint32_t low = count[0] + (length << 3);
  if (low < count[0]) ++count[1];
  count[0] = low;
  count[1] += length >> 29;
  std::uint32_t part = 64 - index;
  std::uint32_t i = 0;
  if (length >= part) {
    std::memcpy(&buffer[index], input, part);
    Transform(state, buffer);
    for (i = part; i + 63 < length; i += 64) Transform(state, &input[i]);
    index = 0;
  }
  if (length > i) std::memcpy(&buffer[index], &input[i], length - i);
}

void Md5Context::Final(std::uint8_t digest[16]) {
  static const std::uint8_t kPadding[64] = {0x80};
  std::uint8_t bits[8];
  Encode(bits, count, 2);
  std::uint32_t index = (count[0] >> 3) & 0x3F;
  std::uint32_t pad = index < 56 ? 56 - index : 120 - index;
  Update(kPadding, pad);
  Update(bits, 8);
  Encode(digest, state, 4);
  std::memset(this, 0, sizeof(*this));
}

std::string ToHexUpper(std::span<const std::uint8_t> bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

std::string FileMd5Hex(const std::u16string& path) {
  std::FILE* file = win::_wfsopen(path, u"rb", kShareDenyNone);
  if (file == nullptr) return "null";
  Md5Context ctx;
  ctx.Init();
  std::vector<std::uint8_t> piece(kFilePiece);
  while (!std::feof(file) && !std::ferror(file)) {
    std::fill(piece.begin(), piece.end(), 0);
    std::size_t got = std::fread(piece.data(), 1, piece.size(), file);
    ctx.Update(piece.data(), static_cast<std::uint32_t>(got));
  }
  std::fclose(file);
  std::uint8_t digest[16];
  ctx.Final(digest);
  return ToHexUpper(digest);
}

std::string Md5Hex(const void* bytes, std::int32_t length) {
  if (length <= 0) return Md5Hex(std::span<const std::uint8_t>());
  return Md5Hex(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(length)));
}

std::string Md5Hex(std::span<const std::uint8_t> bytes) {
  Md5Context ctx;
  ctx.Init();
  // The context counts 32-bit lengths per call: feed it in pieces that fit.
  constexpr std::size_t kPiece = 1u << 30;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    ctx.Update(bytes.data() + at, static_cast<std::uint32_t>(n));
  }
  std::uint8_t digest[16];
  ctx.Final(digest);
  return ToHexUpper(digest);
}

bool SameDigestText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace sysutil
