// File: ostrel_sdk/src/report/aes128.h
//
// AES-128 (FIPS-197, 10 rounds): key expansion and the encryption and decryption of one
// 16-byte block in place. Each encryption or decryption uses its own context, never one
// shared between threads.
#pragma once

#include <cstdint>

namespace ostrel {

struct AesContext {
  std::uint8_t round_keys[176];  // 11 round keys
  std::uint8_t chain[16];        // the CBC chaining block
  std::uint8_t block[16];        // the block being processed
};

void AesExpandKey(AesContext* context, const std::uint8_t key[16]);
void AesEncryptBlock(const AesContext* context, std::uint8_t block[16]);
void AesDecryptBlock(const AesContext* context, std::uint8_t block[16]);

}  // namespace ostrel
