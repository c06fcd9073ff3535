/*
 * Reads values from INI-style text, where ProfileValue finds the first section of a given name and
 * the first matching key in it. The win readers open the named file, read at most kMaxProfileBytes
 * through ReadProfileText, close the handle and pass the text to ProfileValue. The FromText
 * readers cut a caller's text to the same limit. Both paths end in CopyString or ToInt, so a file
 * and a text of the same bytes give the same results, and each call reads the file again.
 */
#include "platform/profile.h"

#include <algorithm>
#include <cstring>

#include "platform/file.h"
#include "platform/text.h"

namespace platform::internal {
namespace {

// Drops spaces, tabs and carriage returns at both ends, so CRLF lines parse like LF lines; an
// all-blank line gives an empty view.
std::string_view Trim(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}


}  // namespace

std::optional<std::string> ProfileValue(std::string_view text, std::string_view section,
                                        std::string_view key) {
  bool in_section = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // The last line has no newline; the view then becomes empty and the loop ends after that line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line[0] == ';') continue;
    // A header without ']' leaves in_section false, so the keys under it are skipped.
    if (line[0] == '[') {
      const std::size_t close = line.find(']');
      if (in_section) return std::nullopt;  // the first section of that name only
      in_section = close != std::string_view::npos &&
                   AsciiEqualNoCase(Trim(line.substr(1, close - 1)), Trim(section));
      continue;
    }
    if (!in_section) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || !AsciiEqualNoCase(Trim(line.substr(0, eq)), Trim(key))) continue;
    std::string_view value = Trim(line.substr(eq + 1));
    // Quotes go only when both ends hold the same one: "a" gives a, "a' is kept whole, and ""
    // gives an empty value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace platform::internal

namespace {

std::optional<std::string> ReadValue(const char* section, const char* key, const char* file_name) {
  if (section == nullptr || key == nullptr || file_name == nullptr) return std::nullopt;
  win::HANDLE file = win::CreateFileW(platform::AnsiToUtf16(file_name), win::GENERIC_READ,
                                      win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_EXISTING, 0);
  if (file == win::INVALID_HANDLE_VALUE) return std::nullopt;
  const std::string text = platform::ReadProfileText(file);
  win::CloseHandle(file);
  return platform::internal::ProfileValue(text, section, key);
}

win::DWORD CopyString(const std::optional<std::string>& found, const char* default_value, char* buffer,
                      win::DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  const std::string value = found.value_or(default_value ? default_value : "");
  // Leaves room for the NUL: value "hello" with size 4 copies "hel" and returns 3.
  const win::DWORD n = static_cast<win::DWORD>(std::min<std::size_t>(value.size(), size - 1));
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
  return n;
}

unsigned ToInt(const std::optional<std::string>& value, int default_value) {
  // A missing key gives the default cast to unsigned, so -1 comes back as the all-ones value.
  if (!value) return static_cast<unsigned>(default_value);
  std::string_view v = *value;
  bool negative = false;
  if (!v.empty() && v[0] == '-') {
    negative = true;
    v.remove_prefix(1);
  }
  unsigned base = 10;
  // Needs a digit after "0x": "0x" alone is read as decimal and stops at the x, giving 0.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  }
  unsigned result = 0;
  for (char c : v) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    result = result * base + digit;
  }
  // Negation wraps: "-0x1A" reads 26 and returns 0u - 26. Digits stop at the first other
  // character, so "12ab" gives 12.
  return negative ? 0u - result : result;
}

std::optional<std::string> TextValue(std::string_view text, const char* section, const char* key) {
  if (section == nullptr || key == nullptr) return std::nullopt;
  // Cut to the same limit the file reader applies, so text and file of the same bytes give the
  // same answer.
  return platform::internal::ProfileValue(text.substr(0, platform::kMaxProfileBytes), section, key);
}

}  // namespace

namespace win {

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* default_value,
                               char* buffer, DWORD size, const char* file_name) {
  // Checked before the file is opened, so an unusable buffer costs no read.
  if (buffer == nullptr || size == 0) return 0;
  return CopyString(ReadValue(section, key, file_name), default_value, buffer, size);
}

unsigned GetPrivateProfileIntA(const char* section, const char* key, int default_value,
                               const char* file_name) {
  return ToInt(ReadValue(section, key, file_name), default_value);
}

}  // namespace win

namespace platform {

std::string ReadProfileText(win::HANDLE file) {
  std::string text;
  char chunk[4096];
  win::DWORD got = 0;
  while (text.size() < kMaxProfileBytes) {
    // Never asks past the limit: with 1,048,000 bytes held, the next read asks for 576.
    const std::size_t want = std::min(sizeof chunk, kMaxProfileBytes - text.size());
    // A failed read or a zero-byte read ends the loop; what was read so far is returned.
    if (!win::ReadFile(file, chunk, static_cast<win::DWORD>(want), &got) || got == 0) break;
    text.append(chunk, got);
  }
  return text;
}

win::DWORD ProfileStringFromText(std::string_view text, const char* section, const char* key,
                                 const char* default_value, char* buffer, win::DWORD size) {
  return CopyString(TextValue(text, section, key), default_value, buffer, size);
}

unsigned ProfileIntFromText(std::string_view text, const char* section, const char* key, int default_value) {
  return ToInt(TextValue(text, section, key), default_value);
}

}  // namespace platform
