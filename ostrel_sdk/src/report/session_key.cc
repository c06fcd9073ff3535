/*
 * Produces the process's session key pair. GetSessionKey fills a static record once, first with
 * the settings' default pair and then, if a random key can be made and wrapped, with that one
 * instead. GenerateSessionKey turns 8 random bytes into 16 hexadecimal characters and wraps them
 * with RsaEncryptToBase64. That function encrypts with OpenSSL, and Base64Encode turns the result
 * into text. Any failure leaves the record as it was.
 */
#include "ostrel_sdk/src/report/session_key.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ostrel_sdk/src/report/wire_settings.h"
#include "platform/crypt_random.h"

namespace ostrel {
namespace {

// These deleters free each OpenSSL object on every early return of the encryption.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string Base64Encode(const std::uint8_t* bytes, std::size_t length) {
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  std::size_t i = 0;
  // Each full group of 3 bytes becomes 4 characters, taken 6 bits at a time from a 24-bit value.
  for (; i + 3 <= length; i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A tail of 1 byte gives 2 characters and "==", a tail of 2 bytes gives 3 and "=". For example,
  // 4 bytes give 4 + 2 + 2 = 8 characters, the size reserved.
  if (length - i == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (length - i == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string RsaEncryptToBase64(std::string_view text, const std::string& public_key_pem) {
  std::unique_ptr<BIO, BioFree> source(BIO_new_mem_buf(public_key_pem.data(), static_cast<int>(public_key_pem.size())));
  if (!source) return {};
  std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PUBKEY(source.get(), nullptr, nullptr, nullptr));
  // Only an RSA public key is accepted; any other PEM or key type yields empty.
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) return {};
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    return {};
  }
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = 0;
  // The first call, with no output buffer, asks OpenSSL for the ciphertext size.
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &size, in, text.size()) <= 0) return {};
  std::vector<unsigned char> out(size + 1, 0);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &size, in, text.size()) <= 0) return {};
  return Base64Encode(out.data(), size);
}

void SetDefaultSessionKey(SessionKey* record) {
  const WireSettings& settings = GetWireSettings();
  std::memset(record, 0, sizeof(*record));
  // The zeroed record and a copy of at most size minus one keep both fields terminated; longer
  // defaults are cut.
  std::strncpy(record->encrypted, settings.default_encrypted_session_key.c_str(), sizeof(record->encrypted) - 1);
  std::strncpy(record->key, settings.default_session_key.c_str(), sizeof(record->key) - 1);
}

void GenerateSessionKey(SessionKey* record, const std::string& public_key_pem) {
  win::HCRYPTPROV provider = 0;
  if (!win::CryptAcquireContextW(&provider, nullptr, win::MS_DEF_PROV_W, win::PROV_RSA_FULL, 0)) return;
  std::uint8_t random[8];
  if (!win::CryptGenRandom(provider, sizeof(random), random)) {
    win::CryptReleaseContext(provider, 0);
    return;
  }
  char key[17];
  std::snprintf(key, sizeof(key), "%02X%02X%02X%02X%02X%02X%02X%02X", random[0], random[1],
                random[2], random[3], random[4], random[5], random[6], random[7]);
  if (!win::CryptReleaseContext(provider, 0)) return;
  const std::string encrypted = RsaEncryptToBase64(std::string_view(key, 16), public_key_pem);
  // A 1024-bit RSA key gives 128 ciphertext bytes, which Base64 writes as 43 groups of 4, i.e. 172
  // characters.
  if (encrypted.size() != 172) return;
  // Both copies include the terminating zero: 17 bytes of key and 173 of encrypted text.
  std::memcpy(record->key, key, sizeof(record->key));
  std::memcpy(record->encrypted, encrypted.c_str(), sizeof(record->encrypted));
}

const SessionKey& GetSessionKey() {
  static SessionKey record;
  static std::once_flag once;
  // Concurrent first callers wait here until the record is filled. The defaults go in first, so a
  // failed generation still leaves a pair.
  std::call_once(once, [] {
    SetDefaultSessionKey(&record);
    GenerateSessionKey(&record, GetWireSettings().collector_public_key);
  });
  return record;
}

}  // namespace ostrel
