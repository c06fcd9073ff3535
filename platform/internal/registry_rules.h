// File: platform/internal/registry_rules.h
//
// The registry's pure rules (platform/registry_rules.cc): hives, name folding, subkey paths,
// access rights, deny entries and the buffer rules of the query and enumeration calls.
// Shared by the API (registry.cc), the store and the key texts (registry_key_text.cc);
// table-tested.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"
#include "platform/status.h"

namespace platform::internal {

// Store ids of the hive roots; the rows exist in every store.
enum class Hive : std::int64_t { kClassesRoot = 1, kCurrentUser = 2, kLocalMachine = 3 };

std::optional<Hive> HiveOf(win::HKEY key);
win::HKEY RootKeyOf(Hive hive);
// "HKEY_LOCAL_MACHINE", ...
std::u16string_view HiveName(Hive hive);

// Upper-cases one UTF-16 unit (see platform/registry.h for the ranges covered).
char16_t FoldChar(char16_t c);
std::u16string FoldName(std::u16string_view name);

// Splits a subkey path into its parts. Null or empty gives no parts; one trailing "\" is
// dropped. ERROR_BAD_PATHNAME for a leading "\" or an empty part, ERROR_INVALID_PARAMETER
// for a part over 255 characters.
StatusOr<std::vector<std::u16string>> SplitKeyPath(std::u16string_view path);

// A key written with its root: "HKLM\SOFTWARE\X", "HKEY_CLASSES_ROOT", "hkcu\A\" ...
struct RootedKey {
  Hive hive = Hive::kLocalMachine;
  std::u16string sub_key;  // as written after the root, without the separator
};
// Roots compare without regard to case. ERROR_INVALID_PARAMETER for an unknown root.
StatusOr<RootedKey> ParseRootedKey(std::u16string_view text);

// GENERIC_* rights mapped to key rights; the WOW64 view flags removed.
win::REGSAM MapAccess(win::REGSAM sam);
// True when the (mapped) rights include any that change the key.
bool WantsWrite(win::REGSAM mapped);

// A key path as the deny list compares it: hive plus folded parts.
struct KeyPath {
  Hive hive = Hive::kLocalMachine;
  std::vector<std::u16string> folded;
  bool operator==(const KeyPath&) const = default;
};
// True when path is entry or lies below it.
bool IsAtOrBelow(const KeyPath& path, const KeyPath& entry);

// RegQueryValueExW's buffer rule: with data null only *type / *size are set; a buffer
// smaller than the value gives ERROR_MORE_DATA and the size needed; data without a size
// pointer is ERROR_INVALID_PARAMETER.
win::LSTATUS CopyValueOut(std::string_view value, win::DWORD value_type, win::DWORD* type,
                          win::BYTE* data, win::DWORD* size);
// RegEnumKeyExW / RegEnumValueW's name rule: *length counts characters and must leave room
// for the NUL; on ERROR_MORE_DATA it is left as it was.
win::LSTATUS CopyNameOut(std::u16string_view name, char16_t* buffer, win::DWORD* length);

// String data of a value as the narrow calls return it: REG_SZ, REG_EXPAND_SZ and
// REG_MULTI_SZ bytes converted from UTF-16 to the ANSI code page (an odd last byte
// dropped); other types unchanged.
std::string NarrowValueData(win::DWORD type, std::string_view data);

// UTF-16 text of a NUL-terminated pointer; null gives the empty text.
std::u16string_view WideArg(const char16_t* text);

}  // namespace platform::internal
