#include "installer/sysutil/md5.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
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

namespace {

// Digests the open file from its start, `size` bytes at most, writing each piece read to
// `copy` when one is given; nullopt when a write fails.
std::optional<FileDigest> DigestOpenFile(win::HANDLE file, std::uint64_t size, win::HANDLE copy) {
  Md5Context ctx;
  ctx.Init();
  // Zeroed once: only the bytes a read returns are ever fed, so clearing it again before
  // every read would only cost a pass over 64 KiB per piece.
  std::vector<std::uint8_t> piece(kFilePiece);
  std::uint64_t left = size;
  while (left > 0) {
    const auto want = static_cast<win::DWORD>(std::min<std::uint64_t>(piece.size(), left));
    win::DWORD got = 0;
    if (!win::ReadFile(file, piece.data(), want, &got) || got == 0) break;
    ctx.Update(piece.data(), got);
    win::DWORD written = 0;
    if (copy != nullptr && (!win::WriteFile(copy, piece.data(), got, &written) || written != got)) {
      return std::nullopt;
    }
    left -= got;
  }
  std::uint8_t digest[16];
  ctx.Final(digest);
  return FileDigest{ToHexUpper(digest), size - left};
}

// Opens the installer's own file to digest; its size with it.
std::optional<std::pair<ScopedHandle, std::uint64_t>> OpenToDigest(const std::u16string& path) {
  // Only its own file, as at the names it writes: never through a link, and never a second
  // name of a file the user may not read (renamed in after the download), whose digest
  // would reach the log. A pipe is refused too, and the open never waits for its writer.
  ScopedHandle file(platform::CreateOwnFile(path, win::GENERIC_READ, win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                            win::OPEN_EXISTING));
  if (!file.ok()) return std::nullopt;
  std::int64_t size = 0;
  // The rule lets a device through (the null device is written on purpose), but no archive
  // is one: it would never end, or end when another program chooses.
  if (win::GetFileType(file.get()) != win::FILE_TYPE_DISK || !win::GetFileSizeEx(file.get(), &size) || size < 0) {
    return std::nullopt;
  }
  return std::make_pair(std::move(file), static_cast<std::uint64_t>(size));
}

}  // namespace

std::optional<FileDigest> FileMd5(const std::u16string& path) {
  auto opened = OpenToDigest(path);
  if (!opened) return std::nullopt;
  return DigestOpenFile(opened->first.get(), opened->second, nullptr);
}

std::string DigestText(const std::optional<FileDigest>& digest) { return digest ? digest->hex : "null"; }

std::string FileMd5Hex(const std::u16string& path) { return DigestText(FileMd5(path)); }

std::optional<std::string> CopyFileMd5(const std::u16string& path, win::HANDLE copy, std::uint64_t size) {
  auto opened = OpenToDigest(path);
  // Another size is another file than the one checked: nothing of it is copied.
  if (!opened || opened->second != size) return std::nullopt;
  std::optional<FileDigest> digest = DigestOpenFile(opened->first.get(), size, copy);
  if (!digest) return std::nullopt;
  return std::move(digest->hex);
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
