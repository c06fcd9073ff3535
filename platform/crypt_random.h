// File: platform/crypt_random.h
//
// Stands in for the CryptoAPI calls that draw random bytes: CryptAcquireContextW,
// CryptGenRandom and CryptReleaseContext. The bytes come from the host's getrandom.
//
// Machine: machine.json "crypt" may make each step fail, so callers' fallbacks can be
// reached: {"acquire_fails": true} (CryptAcquireContextW -> NTE_BAD_KEYSET),
// {"gen_random_fails": true} (CryptGenRandom -> NTE_FAIL), {"release_fails": true}
// (CryptReleaseContext -> ERROR_BUSY; the handle is still released). Read at every call.
//
// Providers: null (the default), "Microsoft Base Cryptographic Provider v1.0", "Microsoft
// Enhanced Cryptographic Provider v1.0" and "Microsoft Strong Cryptographic Provider", of
// type PROV_RSA_FULL or PROV_RSA_AES. Flags: 0 or CRYPT_VERIFYCONTEXT.
//
// Codes (GetLastError after FALSE): NTE_BAD_KEYSET (0x80090016), NTE_KEYSET_NOT_DEF
// (0x80090019) for an unknown provider name, NTE_PROV_TYPE_NOT_DEF (0x80090017), NTE_BAD_FLAGS
// (0x80090009), NTE_BAD_UID (0x80090001) for a handle that is not open, NTE_FAIL
// (0x80090020), ERROR_BUSY (170), ERROR_INVALID_PARAMETER (87) for a null pointer.
//
// Thread-safety: any thread; one handle may be used by several threads.
#pragma once

#include <cstdint>

#include "platform/file.h"
#include "platform/win_error.h"

namespace win {

using HCRYPTPROV = std::uintptr_t;

inline constexpr DWORD PROV_RSA_FULL = 1;
inline constexpr DWORD PROV_RSA_AES = 24;
inline constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
inline constexpr char16_t MS_DEF_PROV_W[] = u"Microsoft Base Cryptographic Provider v1.0";
inline constexpr char16_t MS_ENHANCED_PROV_W[] = u"Microsoft Enhanced Cryptographic Provider v1.0";
inline constexpr char16_t MS_STRONG_PROV_W[] = u"Microsoft Strong Cryptographic Provider";

inline constexpr DWORD NTE_BAD_UID = 0x80090001;
inline constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
inline constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
inline constexpr DWORD NTE_PROV_TYPE_NOT_DEF = 0x80090017;
inline constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019;
inline constexpr DWORD NTE_FAIL = 0x80090020;
inline constexpr DWORD ERROR_BUSY = 170;

BOOL CryptAcquireContextW(HCRYPTPROV* provider, const char16_t* container,
                          const char16_t* provider_name, DWORD provider_type, DWORD flags);
BOOL CryptGenRandom(HCRYPTPROV provider, DWORD length, std::uint8_t* buffer);
BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD flags);

}  // namespace win
