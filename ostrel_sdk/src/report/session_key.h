// File: ostrel_sdk/src/report/session_key.h
//
// The process's session key: 16 hexadecimal characters whose bytes serve as the AES-128 key
// and initialisation vector of every body, and their RSA encryption in Base64, which the
// request header carries to the collector. Made once per process from 8 random bytes
// (upper-case hexadecimal); when a random key cannot be made or wrapped, the default pair of
// the settings (wire_settings.h) stays in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

struct SessionKey {
  char encrypted[173];  // 172 Base64 characters and a zero
  char key[17];         // 16 hexadecimal characters and a zero
};

// The process's key, made on the first call (safe when several threads call it first at
// once); read-only afterwards.
const SessionKey& GetSessionKey();

// Fills the record with the settings' default pair.
void SetDefaultSessionKey(SessionKey* record);
// Makes a random key and its encrypted form under the PEM public key and, when both succeed
// and the encrypted form is 172 characters, replaces the record's contents.
void GenerateSessionKey(SessionKey* record, const std::string& public_key_pem);

// PKCS#1 v1.5 encryption of the text under the PEM public key, in Base64; empty on failure.
std::string RsaEncryptToBase64(std::string_view text, const std::string& public_key_pem);
// Standard Base64 (RFC 4648) with "=" padding and no line breaks.
std::string Base64Encode(const std::uint8_t* bytes, std::size_t length);

}  // namespace ostrel
