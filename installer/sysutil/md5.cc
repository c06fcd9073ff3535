#include "installer/sysutil/md5.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "installer/scoped_handle.h"
#include "platform/text.h"
#include "tessel/md5.h"

namespace sysutil {
namespace {

constexpr std::size_t kFilePiece = 65536;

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
    tessel::Md5Block(state, buffer);
    for (i = part; i + 63 < length; i += 64) tessel::Md5Block(state, &input[i]);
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

std::string FileMd5Hex(const std::u16string& path) { return CopyFileMd5Hex(path, nullptr); }

std::string CopyFileMd5Hex(const std::u16string& path, win::HANDLE copy) {
  // Never through a link at the name: what it names may be another user's file.
  ScopedHandle owned(win::CreateFileW(path, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                      win::OPEN_EXISTING, win::FILE_FLAG_OPEN_REPARSE_POINT));
  if (!owned.ok()) return "null";
  const win::HANDLE file = owned.get();
  std::int64_t size = 0;
  // A pipe or a device would never end, or end when another program chooses.
  if (win::GetFileType(file) != win::FILE_TYPE_DISK || !win::GetFileSizeEx(file, &size)) return "null";

  Md5Context ctx;
  ctx.Init();
  // Zeroed once: only the bytes a read returns are ever fed, so clearing it again before
  // every read would only cost a pass over 64 KiB per piece.
  std::vector<std::uint8_t> piece(kFilePiece);
  for (std::uint64_t left = static_cast<std::uint64_t>(size); left > 0;) {
    const auto want = static_cast<win::DWORD>(std::min<std::uint64_t>(piece.size(), left));
    win::DWORD got = 0;
    if (!win::ReadFile(file, piece.data(), want, &got) || got == 0) break;
    ctx.Update(piece.data(), got);
    win::DWORD written = 0;
    if (copy != nullptr && (!win::WriteFile(copy, piece.data(), got, &written) || written != got)) return "";
    left -= got;
  }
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

bool SameDigestText(std::string_view a, std::string_view b) { return platform::AsciiEqualNoCase(a, b); }

}  // namespace sysutil
