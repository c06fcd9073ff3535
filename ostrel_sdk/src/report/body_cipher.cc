/*
 * Compresses a serialized request with gzip, then encrypts it as AES-128-CBC with PKCS#7 padding
 * under the session key, which also seeds the chaining block. Decryption reverses this on bodies
 * made of whole blocks and hands the still-padded plain text to gzip decompression. Each call
 * builds its own AesContext through StartWithSessionKey, so no chaining state carries over from
 * one body to the next.
 */
#include "ostrel_sdk/src/report/body_cipher.h"

#include <cstdint>
#include <cstring>

#include "ostrel_sdk/src/report/aes128.h"
#include "ostrel_sdk/src/report/gzip.h"
#include "ostrel_sdk/src/report/session_key.h"
#include "ostrel_sdk/src/wire/owners.h"
#include "ostrel_sdk/src/wire/tag_codes.h"

namespace ostrel {
namespace {

constexpr std::uint32_t kBlock = 16;

// Expands the 16 session-key bytes into round keys and copies the same bytes into chain as the
// first CBC chaining value; both directions call this before their first block.
void StartWithSessionKey(AesContext* aes) {
  const SessionKey& key = GetSessionKey();
  AesExpandKey(aes, reinterpret_cast<const std::uint8_t*>(key.key));
  std::memcpy(aes->chain, key.key, kBlock);
}

}  // namespace

TagBuffer* EncryptBody(const TagBuffer* serialized) {
  OwnedTagBuffer compressed(TagBuffer_create());
  if (compressed == nullptr) return nullptr;
  // A body that failed to compress would reach the collector undecodable; fail the request.
  if (GzipCompress(serialized, compressed.get()) != 1) return nullptr;
  const std::uint32_t n = compressed->length;
  // Always adds 1 to 16 bytes: n = 20 gives padded = 32 and pad = 12, while n = 32 gives padded =
  // 48 and pad = 16, a whole block of padding.
  const std::uint32_t padded = n / kBlock * kBlock + kBlock;
  const auto pad = static_cast<std::uint8_t>(padded - n);
  OwnedTagBuffer out(TagBuffer_create());
  if (out == nullptr || TagBuffer_reserve(out.get(), padded) != kTagOk) return nullptr;
  AesContext aes;
  StartWithSessionKey(&aes);
  for (std::uint32_t at = 0; at < padded; at += kBlock) {
    for (std::uint32_t i = 0; i < kBlock; ++i) {
      // Bytes past n take the pad count as their value; the XOR with chain is the CBC step that
      // precedes encryption.
      aes.block[i] = at + i < n ? compressed->data[at + i] : pad;
      aes.block[i] ^= aes.chain[i];
    }
    AesEncryptBlock(&aes, aes.block);
    std::memcpy(out->data + at, aes.block, kBlock);
    // This block's ciphertext becomes the chaining value for the next block.
    std::memcpy(aes.chain, aes.block, kBlock);
  }
  out->length = padded;
  out->data[padded] = 0;
  return out.release();
}

TagBuffer* DecryptBody(const TagBuffer* body) {
  // Rejects null bodies and lengths that are not a multiple of 16; an empty body passes and
  // decrypts to nothing before decompression.
  if (body == nullptr || body->length % kBlock != 0) return nullptr;
  OwnedTagBuffer plain(TagBuffer_create());
  if (plain == nullptr || TagBuffer_assign(plain.get(), body->data, body->length) != kTagOk) return nullptr;
  AesContext aes;
  StartWithSessionKey(&aes);
  for (std::uint32_t at = 0; at < plain->length; at += kBlock) {
    std::uint8_t cipher[kBlock];
    // The ciphertext is saved before plain is overwritten in place, because it is the chaining
    // value for the next block.
    std::memcpy(cipher, plain->data + at, kBlock);
    std::memcpy(aes.block, cipher, kBlock);
    AesDecryptBlock(&aes, aes.block);
    for (std::uint32_t i = 0; i < kBlock; ++i) plain->data[at + i] = aes.block[i] ^ aes.chain[i];
    std::memcpy(aes.chain, cipher, kBlock);
  }
  OwnedTagBuffer out(TagBuffer_create());
  // GzipDecompress reports success as kTagOk, unlike GzipCompress, which returns 1.
  if (out == nullptr || GzipDecompress(plain.get(), out.get()) != kTagOk) return nullptr;
  return out.release();
}

}  // namespace ostrel
