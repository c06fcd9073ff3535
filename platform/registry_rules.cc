// The registry's pure rules; see platform/internal/registry_rules.h.
#include <cstring>

#include "platform/internal/registry_rules.h"
#include "platform/text.h"

namespace platform::internal {

// Only the three predefined root handles map to a Hive. Any other handle, an opened subkey's
// included, gives nullopt.
std::optional<Hive> HiveOf(win::HKEY key) {
  if (key == win::HKEY_LOCAL_MACHINE) return Hive::kLocalMachine;
  if (key == win::HKEY_CLASSES_ROOT) return Hive::kClassesRoot;
  if (key == win::HKEY_CURRENT_USER) return Hive::kCurrentUser;
  return std::nullopt;
}

// Any value not named in the switch, kLocalMachine included, falls through to HKEY_LOCAL_MACHINE.
win::HKEY RootKeyOf(Hive hive) {
  switch (hive) {
    case Hive::kClassesRoot: return win::HKEY_CLASSES_ROOT;
    case Hive::kCurrentUser: return win::HKEY_CURRENT_USER;
    case Hive::kLocalMachine: break;
  }
  return win::HKEY_LOCAL_MACHINE;
}

std::u16string_view HiveName(Hive hive) {
  switch (hive) {
    case Hive::kClassesRoot: return u"HKEY_CLASSES_ROOT";
    case Hive::kCurrentUser: return u"HKEY_CURRENT_USER";
    case Hive::kLocalMachine: break;
  }
  return u"HKEY_LOCAL_MACHINE";
}

// Maps a lowercase UTF-16 code unit to its uppercase form over a fixed set of ranges, so that
// names compare without regard to case. A unit outside these ranges is returned unchanged. For
// example u'a' (0x61) becomes 0x41, and 0x3C2 becomes 0x3A3.
char16_t FoldChar(char16_t c) {
  auto shift = [](char16_t ch, int by) { return static_cast<char16_t>(ch - by); };
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? shift(c, 0x20) : c;
  // Latin-1: à..þ except ÷; ÿ -> Ÿ.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return shift(c, 0x20);
  if (c == 0xFF) return 0x178;
  // Latin Extended-A pairs; the dotless and dotted I stay as they are.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
    // In these ranges the uppercase letter of each pair is even and the lowercase odd, so 0x101
    // becomes 0x100 while 0x100 stays.
    return (c & 1) ? shift(c, 1) : c;
  }
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
    // Here the pairing runs the other way: the uppercase letter is odd, so 0x13A becomes 0x139 and
    // 0x139 stays.
    return (c & 1) ? c : shift(c, 1);
  }
  // Greek: α..ω (final sigma to Σ) and the accented ά έ ή ί ό ύ ώ.
  if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? char16_t{0x3A3} : shift(c, 0x20);
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return shift(c, 0x25);
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return shift(c, 0x3F);
  // Cyrillic: а..я and ѐ..џ.
  if (c >= 0x430 && c <= 0x44F) return shift(c, 0x20);
  // This range sits 0x50 above its uppercase forms, so 0x450 becomes 0x400.
  if (c >= 0x450 && c <= 0x45F) return shift(c, 0x50);
  // Fullwidth ａ..ｚ.
  if (c >= 0xFF41 && c <= 0xFF5A) return shift(c, 0x20);
  return c;
}

// Folds unit by unit, so the result is as long as the input. No output of FoldChar falls in one of
// its own lowercase ranges, so folding twice changes nothing.
std::u16string FoldName(std::u16string_view name) {
  std::u16string out(name);
  for (char16_t& c : out) c = FoldChar(c);
  return out;
}

// Splits on backslashes. For example "a\b\" first loses its last separator and then gives
// {"a","b"}. "a\\b" meets an empty part and gives ERROR_BAD_PATHNAME, as does "a\\", since only
// one trailing separator is dropped.
StatusOr<std::vector<std::u16string>> SplitKeyPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  // Empty input is no error: it names the starting key itself, with no parts.
  if (path.empty()) return parts;
  if (path.front() == u'\\') return StatusOr<std::vector<std::u16string>>::Error(win::ERROR_BAD_PATHNAME);
  if (path.back() == u'\\') path.remove_suffix(1);
  size_t start = 0;
  // The loop runs while start is at most the size, so the final part, which has no separator after
  // it, is still taken.
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    std::u16string_view part = path.substr(start, end - start);
    if (part.empty()) return StatusOr<std::vector<std::u16string>>::Error(win::ERROR_BAD_PATHNAME);
    if (part.size() > 255) {
      return StatusOr<std::vector<std::u16string>>::Error(win::ERROR_INVALID_PARAMETER);
    }
    parts.emplace_back(part);
    // After the last part end equals the size, so start moves past it and the loop stops.
    start = end + 1;
  }
  return parts;
}

StatusOr<RootedKey> ParseRootedKey(std::u16string_view text) {
  size_t sep = text.find(u'\\');
  // With no separator sep is npos, and substr takes the whole text as the root. Folding makes
  // "hkcu" equal "HKCU".
  std::u16string root = FoldName(text.substr(0, sep));
  RootedKey out;
  if (root == u"HKLM" || root == u"HKEY_LOCAL_MACHINE") {
    out.hive = Hive::kLocalMachine;
  } else if (root == u"HKCR" || root == u"HKEY_CLASSES_ROOT") {
    out.hive = Hive::kClassesRoot;
  } else if (root == u"HKCU" || root == u"HKEY_CURRENT_USER") {
    out.hive = Hive::kCurrentUser;
  } else {
    return StatusOr<RootedKey>::Error(win::ERROR_INVALID_PARAMETER);
  }
  // The text after the first separator is kept as written, neither split nor folded; "HKLM\"
  // leaves it empty.
  if (sep != std::u16string_view::npos) out.sub_key.assign(text.substr(sep + 1));
  return out;
}

// Replaces the generic access bits with the key rights they stand for and strips the WOW64 view
// flags, so later checks see only key rights. For example kGenericRead | KEY_SET_VALUE becomes
// KEY_READ | KEY_SET_VALUE.
win::REGSAM MapAccess(win::REGSAM sam) {
  constexpr win::REGSAM kGenericRead = 0x80000000, kGenericWrite = 0x40000000,
                        kGenericExecute = 0x20000000, kGenericAll = 0x10000000;
  win::REGSAM out = sam & ~(kGenericRead | kGenericWrite | kGenericExecute | kGenericAll |
                            win::KEY_WOW64_32KEY | win::KEY_WOW64_64KEY);
  if (sam & (kGenericRead | kGenericExecute)) out |= win::KEY_READ;
  if (sam & kGenericWrite) out |= win::KEY_WRITE;
  if (sam & kGenericAll) out |= win::KEY_ALL_ACCESS;
  return out;
}

// Expects the output of MapAccess. Any one of these rights counts as a request to write.
bool WantsWrite(win::REGSAM mapped) {
  return (mapped & (win::KEY_SET_VALUE | win::KEY_CREATE_SUB_KEY | win::KEY_CREATE_LINK |
                    win::DELETE | win::WRITE_DAC | win::WRITE_OWNER)) != 0;
}

// True when entry's folded parts are a prefix of path's in the same hive. Equal paths count, so a
// key is at or below itself.
bool IsAtOrBelow(const KeyPath& path, const KeyPath& entry) {
  if (path.hive != entry.hive || path.folded.size() < entry.folded.size()) return false;
  for (size_t i = 0; i < entry.folded.size(); ++i) {
    if (path.folded[i] != entry.folded[i]) return false;
  }
  return true;
}

// With data null and size set, it only reports the size needed. With a buffer too small, it
// reports the size and ERROR_MORE_DATA and copies nothing. For example a 10-byte value with *size
// of 4 leaves *size at 10.
win::LSTATUS CopyValueOut(std::string_view value, win::DWORD value_type, win::DWORD* type,
                          win::BYTE* data, win::DWORD* size) {
  if (data != nullptr && size == nullptr) return win::ERROR_INVALID_PARAMETER;
  // The type is written even when the data then fails for lack of room.
  if (type != nullptr) *type = value_type;
  auto needed = static_cast<win::DWORD>(value.size());
  if (data != nullptr && *size < needed) {
    *size = needed;
    return win::ERROR_MORE_DATA;
  }
  if (data != nullptr && needed > 0) std::memcpy(data, value.data(), needed);
  if (size != nullptr) *size = needed;
  return win::ERROR_SUCCESS;
}

win::LSTATUS CopyNameOut(std::u16string_view name, char16_t* buffer, win::DWORD* length) {
  if (buffer == nullptr || length == nullptr) return win::ERROR_INVALID_PARAMETER;
  // The terminator needs room too, so a 5-unit name requires *length of at least 6. On success
  // *length becomes 5, the count without the terminator.
  if (*length < name.size() + 1) return win::ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = u'\0';
  *length = static_cast<win::DWORD>(name.size());
  return win::ERROR_SUCCESS;
}

// String types hold UTF-16 bytes, which are converted to the ANSI form; any other type is passed
// through byte for byte. Halving the size drops an odd trailing byte.
std::string NarrowValueData(win::DWORD type, std::string_view data) {
  if (type != win::REG_SZ && type != win::REG_EXPAND_SZ && type != win::REG_MULTI_SZ) {
    return std::string(data);
  }
  std::u16string wide(data.size() / 2, u'\0');
  std::memcpy(wide.data(), data.data(), wide.size() * sizeof(char16_t));
  return Utf16ToAnsi(wide);
}

std::u16string_view WideArg(const char16_t* text) {
  // A null pointer becomes an empty view, so callers can use the argument without testing it.
  return text == nullptr ? std::u16string_view() : std::u16string_view(text);
}

}  // namespace platform::internal
