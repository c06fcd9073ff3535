/*
 * Wraps OpenSSL's EVP digest interface for MD5. The constructor creates and initialises a context,
 * Update feeds bytes into it, and Final writes the 16 digest bytes. State keeps the EVP types out
 * of the header. HexOf and Md5Hex give the text form used by the device identifier.
 */
#include "ostrel_sdk/src/report/utils/md5_context.h"

#include <openssl/evp.h>

#include <cstdio>

namespace VKMacID {

struct Md5Context::State {
  EVP_MD_CTX* ctx = nullptr;
};

Md5Context::Md5Context() : state_(new State) {
  state_->ctx = EVP_MD_CTX_new();
  // If EVP_MD_CTX_new fails, ctx stays null. Update then ignores its input and Final yields 16
  // zero bytes.
  if (state_->ctx != nullptr) EVP_DigestInit_ex(state_->ctx, EVP_md5(), nullptr);
}

Md5Context::~Md5Context() {
  // EVP_MD_CTX_free accepts null, so a failed construction needs no separate branch.
  EVP_MD_CTX_free(state_->ctx);
  delete state_;
}

void Md5Context::Update(const void* bytes, std::size_t length) {
  if (state_->ctx != nullptr && length > 0) EVP_DigestUpdate(state_->ctx, bytes, length);
}

void Md5Context::Final(std::uint8_t digest[16]) {
  unsigned n = 0;
  if (state_->ctx == nullptr || EVP_DigestFinal_ex(state_->ctx, digest, &n) != 1) {
    // Only when memory ran out; zeros then, never an unset digest.
    for (int i = 0; i < 16; ++i) digest[i] = 0;
  }
}

std::string HexOf(const std::uint8_t bytes[16]) {
  char text[33];
  // Each call writes two digits and a NUL at text + 2i; the last NUL lands at text[32], hence the
  // 33-byte buffer. Only the 32 digits are returned.
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
  return std::string(text, 32);
}

void Md5Hex(std::string_view text, std::uint8_t digest[16], std::string& hex) {
  Md5Context md5;
  md5.Update(text.data(), static_cast<std::uint32_t>(text.size()));
  md5.Final(digest);
  hex = HexOf(digest);
}

}  // namespace VKMacID
