// File: platform/registry.h
//
// Stands in for the Win32 registry API (RegOpenKeyExW, RegCreateKeyExW, RegQueryValueExW,
// RegSetValueExW, RegDeleteValueW, RegDeleteKeyW, RegEnumKeyExW, RegEnumValueW,
// RegCloseKey, and the narrow RegOpenKeyExA / RegQueryValueExA).
//
// Store: <machine>/registry.db, one SQLite database (WAL, busy time-out, one transaction per
// call), shared by every process of the machine; korvane-reg and setup programs write to it
// while the installer holds open keys. Three hives: HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT
// (a hive of its own here, not a merged view) and HKEY_CURRENT_USER. There is one view:
// KEY_WOW64_32KEY / KEY_WOW64_64KEY are accepted and ignored.
//
// Names: key and value names compare without regard to case and keep the case they were
// created with. Folding is a simple upper-casing of UTF-16 units covering ASCII, Latin-1,
// Latin Extended-A, Greek, Cyrillic and fullwidth Latin; other characters compare exactly.
// Subkey paths use "\"; one trailing "\" is ignored; a null or empty subkey names the key
// itself. Subkeys enumerate in folded-name order, values in creation order. Value data is
// stored exactly as given: a REG_SZ set without its terminator is read back without it.
//
// Access is checked as Windows does: querying and enumerating values needs KEY_QUERY_VALUE,
// setting and deleting values KEY_SET_VALUE, enumerating subkeys KEY_ENUMERATE_SUB_KEYS,
// creating a new subkey KEY_CREATE_SUB_KEY on the parent handle. GENERIC_* rights map to
// KEY_READ / KEY_WRITE / KEY_ALL_ACCESS. Predefined roots have every right.
//
// machine.json "registry": {"deny": ["HKLM\\SOFTWARE\\Mirovex\\Korvane", ...]} denies
// writing to those keys and everything below them: opening one with any write right,
// creating one, and deleting one fail with ERROR_ACCESS_DENIED; opening for reading works.
// Roots are written HKLM / HKEY_LOCAL_MACHINE, HKCR / HKEY_CLASSES_ROOT, HKCU /
// HKEY_CURRENT_USER.
//
// Codes (the functions return them; like Windows they do not set the last error):
//   ERROR_SUCCESS (0)
//   ERROR_FILE_NOT_FOUND (2)      key or value missing
//   ERROR_ACCESS_DENIED (5)       handle lacks the right; denied key; RegDeleteKeyW of a key
//                                 that has subkeys or of a root
//   ERROR_INVALID_HANDLE (6)      null, closed or unknown key handle, or a handle from a
//                                 machine the process has since left
//   ERROR_INVALID_PARAMETER (87)  data without a size pointer; a key name part over 255
//                                 characters; a null result pointer
//   ERROR_BAD_PATHNAME (161)      subkey starting with "\" or containing an empty part
//   ERROR_MORE_DATA (234)         buffer too small; *data_size is set to the size needed
//                                 (RegEnumKeyExW / RegEnumValueW leave the name length as
//                                 it was, as Windows does)
//   ERROR_NO_MORE_ITEMS (259)     enumeration index past the end
//   ERROR_NOACCESS (998)          RegSetValueExW with null data and a non-zero size
//   ERROR_CANTOPEN (1011)         the store cannot be opened
//   ERROR_CANTREAD (1012)         the store failed a read
//   ERROR_CANTWRITE (1013)        the store failed a write (after its busy time-out)
//   ERROR_KEY_DELETED (1018)      the key behind the handle was deleted
//
// Thread-safety: every function may be called from any thread and from several processes at
// once. A handle may be used from several threads; closing it while another thread uses it
// is the caller's fault, as on Windows.
#pragma once

#include <cstdint>

#include "platform/win_error.h"

namespace win {

struct HKEY__;
using HKEY = HKEY__*;
using REGSAM = DWORD;
using BYTE = std::uint8_t;

}  // namespace win

namespace platform::internal {
inline win::HKEY PredefinedKey(std::int32_t value) {
  return reinterpret_cast<win::HKEY>(static_cast<std::intptr_t>(value));
}
}  // namespace platform::internal

namespace win {

inline HKEY const HKEY_CLASSES_ROOT = platform::internal::PredefinedKey(static_cast<std::int32_t>(0x80000000));
inline HKEY const HKEY_CURRENT_USER = platform::internal::PredefinedKey(static_cast<std::int32_t>(0x80000001));
inline HKEY const HKEY_LOCAL_MACHINE = platform::internal::PredefinedKey(static_cast<std::int32_t>(0x80000002));

inline constexpr DWORD ERROR_NOACCESS = 998;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM DELETE = 0x00010000;
inline constexpr REGSAM READ_CONTROL = 0x00020000;
inline constexpr REGSAM WRITE_DAC = 0x00040000;
inline constexpr REGSAM WRITE_OWNER = 0x00080000;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;  // accepted; kept like a non-volatile key
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

struct SECURITY_ATTRIBUTES;  // accepted and ignored: the store keeps no security

// On success *result is a new handle; close it with RegCloseKey.
LSTATUS RegOpenKeyExW(HKEY key, const char16_t* sub_key, DWORD options, REGSAM sam,
                      HKEY* result);
// Creates every missing key on the path. *disposition (optional) tells whether the last
// key was created or already there.
LSTATUS RegCreateKeyExW(HKEY key, const char16_t* sub_key, DWORD reserved, char16_t* class_name,
                        DWORD options, REGSAM sam, const SECURITY_ATTRIBUTES* security,
                        HKEY* result, DWORD* disposition);
// name null or empty: the default value. With data null, only *type and *data_size are set.
LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, DWORD* reserved, DWORD* type,
                         BYTE* data, DWORD* data_size);
LSTATUS RegSetValueExW(HKEY key, const char16_t* name, DWORD reserved, DWORD type,
                       const BYTE* data, DWORD size);
LSTATUS RegDeleteValueW(HKEY key, const char16_t* name);
// Deletes a key without subkeys, with its values.
LSTATUS RegDeleteKeyW(HKEY key, const char16_t* sub_key);
// *name_length: in, the buffer's size in characters (room for the NUL included); out, the
// name's length without the NUL. The class is always empty.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* name_length,
                      DWORD* reserved, char16_t* class_name, DWORD* class_length,
                      FILETIME* last_write_time);
LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* name_length,
                      DWORD* reserved, DWORD* type, BYTE* data, DWORD* data_size);
LSTATUS RegCloseKey(HKEY key);

// Narrow forms: names in the ANSI code page (platform/text.h); string data (REG_SZ,
// REG_EXPAND_SZ, REG_MULTI_SZ) is returned converted to that code page and sized so.
LSTATUS RegOpenKeyExA(HKEY key, const char* sub_key, DWORD options, REGSAM sam, HKEY* result);
LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* data_size);

}  // namespace win
