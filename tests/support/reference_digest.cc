/*
 * Computes digests with OpenSSL's EVP interface and returns them as hex text for tests to compare
 * against. ReferenceDigestHex hashes a buffer in one call, and ReferenceFileDigestHex streams the
 * first `size` bytes of a file through a digest context. Both return an empty string on any
 * failure, such as an unknown algorithm name or an unreadable file.
 */
#include "tests/support/reference_digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <vector>

namespace korvane::testing {

namespace {

std::string Hex(const unsigned char* bytes, unsigned len, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    // Each byte becomes two digits, high nibble first: 0xA5 gives "a5", or "A5" when upper is set.
    hex.push_back(digits[bytes[i] >> 4]);
    hex.push_back(digits[bytes[i] & 15]);
  }
  return hex;
}

}  // namespace

std::string ReferenceDigestHex(const char* algorithm, std::string_view data, bool upper) {
  const EVP_MD* md = EVP_get_digestbyname(algorithm);
  if (md == nullptr) return {};
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) return {};
  return Hex(out, len, upper);
}

std::string ReferenceFileDigestHex(const char* algorithm, const std::string& host_path, std::uint64_t size,
                                   bool upper) {
  const EVP_MD* md = EVP_get_digestbyname(algorithm);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::ifstream in(host_path, std::ios::binary);
  if (md == nullptr || ctx == nullptr || !in || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return {};
  std::vector<char> piece(1 << 20);
  // A size of 0 skips the loop and yields the digest of no bytes.
  for (std::uint64_t left = size; left > 0;) {
    const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(piece.size(), left));
    // A file shorter than size makes the read fail, so the result is empty rather than a digest of
    // fewer bytes.
    if (!in.read(piece.data(), want)) return {};
    if (EVP_DigestUpdate(ctx.get(), piece.data(), static_cast<std::size_t>(want)) != 1) return {};
    left -= static_cast<std::uint64_t>(want);
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out, &len) != 1) return {};
  return Hex(out, len, upper);
}

}  // namespace korvane::testing
