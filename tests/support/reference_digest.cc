#include "tests/support/reference_digest.h"

#include <openssl/evp.h>

namespace korvane::testing {

std::string ReferenceDigestHex(const char* algorithm, std::string_view data, bool upper) {
  const EVP_MD* md = EVP_get_digestbyname(algorithm);
  if (md == nullptr) return {};
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, md, nullptr) != 1) return {};
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex.push_back(digits[out[i] >> 4]);
    hex.push_back(digits[out[i] & 15]);
  }
  return hex;
}

}  // namespace korvane::testing
