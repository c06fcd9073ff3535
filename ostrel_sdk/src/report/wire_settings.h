// File: ostrel_sdk/src/report/wire_settings.h
//
// Where uploads go and how their session key is wrapped: the collector's host and port,
// its RSA public key, and the session-key pair used when no random key can be made. Each
// is a setting whose default is the built-in value; set them, if at all, before the first
// event is encoded (the session key is made once per process, on first use).
//
// Tests reach a local collector through the machine's hosts map
// ("<collector_host>:<collector_port>" -> "127.0.0.1:<port>"), leaving these as they are.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel {

struct WireSettings {
  std::string collector_host;
  std::uint16_t collector_port;
  // PEM SubjectPublicKeyInfo of a 1024-bit RSA key: its ciphertexts are 128 bytes, 172
  // characters in Base64, which the header entry "kvx_key" carries.
  std::string collector_public_key;
  // 16 lower-case hexadecimal characters, and its RSA encryption under the public key
  // (PKCS#1 v1.5, 172 Base64 characters).
  std::string default_session_key;
  std::string default_encrypted_session_key;
};

// The built-in values.
WireSettings DefaultWireSettings();
// The settings in force (the built-in values until SetWireSettings).
const WireSettings& GetWireSettings();
// Replaces the settings; false, changing nothing, when the host is empty, the port 0, the
// default key not 16 hexadecimal characters or its encrypted form not 172 characters.
// Not for use while other threads encode or upload.
bool SetWireSettings(const WireSettings& settings);

}  // namespace ostrel
