// File: platform/text.h
//
// Stands in for the Win32 code-page conversions MultiByteToWideChar and WideCharToMultiByte,
// and for CompareStringOrdinal.
//
// Rules, stated once for the whole layer:
// - Wide strings are UTF-16 in std::u16string / char16_t.
// - Code page 65001 (CP_UTF8) follows Windows without flags: an ill-formed UTF-8 sequence
//   becomes one U+FFFD per maximal ill-formed subpart (overlongs, encoded surrogates and
//   values above U+10FFFF included); an unpaired surrogate in UTF-16 becomes U+FFFD
//   (EF BF BD). Embedded NUL characters are converted like any other.
// - CP_ACP (0) is the machine's ANSI code page: machine.json "ansi_code_page", default 936
//   (GBK). Other code pages (936, 950, 932, 1252, 437, 54936) go through glibc's iconv; a
//   byte sequence they cannot decode becomes U+FFFD, a character they cannot encode
//   becomes the default character '?', and *used_default is set.
// - A source length of -1 means NUL-terminated; the terminator is then converted and
//   counted. A destination length of 0 asks for the needed length.
//
// Codes (GetLastError after a 0 result): ERROR_INVALID_PARAMETER (null source, bad
// lengths, unknown code page), ERROR_INSUFFICIENT_BUFFER (destination too small),
// ERROR_INVALID_FLAGS (flags other than 0; MultiByteToWideChar also takes MB_PRECOMPOSED for
// code pages other than CP_UTF8). A zero-length source returns 0 with
// ERROR_INVALID_PARAMETER, as Windows does.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win_error.h"

namespace win {

inline constexpr std::uint32_t CP_ACP = 0;
inline constexpr std::uint32_t CP_UTF8 = 65001;
// MultiByteToWideChar flag, accepted for code pages other than CP_UTF8.
inline constexpr std::uint32_t MB_PRECOMPOSED = 0x1;

int MultiByteToWideChar(std::uint32_t code_page, std::uint32_t flags, const char* src,
                        int src_len, char16_t* dst, int dst_len);
int WideCharToMultiByte(std::uint32_t code_page, std::uint32_t flags, const char16_t* src,
                        int src_len, char* dst, int dst_len, const char* default_char,
                        int* used_default);

// The ANSI code page of the machine (machine.json "ansi_code_page", default 936).
std::uint32_t GetACP();

inline constexpr int CSTR_LESS_THAN = 1;
inline constexpr int CSTR_EQUAL = 2;
inline constexpr int CSTR_GREATER_THAN = 3;

// Compares UTF-16 units in order (a length of -1: NUL-terminated). With ignore_case (a BOOL)
// each unit is first upper-cased by the one table Windows uses for file, object and registry
// names (the registry's rule, platform/registry.h: ASCII, Latin-1, Latin Extended-A, Greek,
// Cyrillic and fullwidth Latin; "ß" stays one letter). 0 with ERROR_INVALID_PARAMETER for a
// null text or a length below -1.
int CompareStringOrdinal(const char16_t* a, int a_len, const char16_t* b, int b_len, int ignore_case);

}  // namespace win

namespace platform {

// Whole-string conversions for the layer itself and for tests; same rules as above.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);
std::u16string AnsiToUtf16(std::string_view text, std::uint32_t code_page = win::CP_ACP);
std::string Utf16ToAnsi(std::u16string_view text, std::uint32_t code_page = win::CP_ACP);

// An ASCII capital as its small letter; every other unit as it is.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char16_t AsciiLower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}
// An ASCII small letter as its capital; every other unit as it is.
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char16_t AsciiUpper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}
// The text with every unit passed through the rule above.
inline std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiLower(c);
  return out;
}
inline std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

// Equal when the texts differ at most in the case of ASCII letters (as Windows compares
// INI names and hexadecimal texts).
bool AsciiEqualNoCase(std::string_view a, std::string_view b);
bool AsciiEqualNoCase(std::u16string_view a, std::u16string_view b);
bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix);
bool AsciiStartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
// Where `what` first stands in `text` by that rule; npos when nowhere.
std::size_t AsciiFindNoCase(std::string_view text, std::string_view what);
std::size_t AsciiFindNoCase(std::u16string_view text, std::u16string_view what);

}  // namespace platform
