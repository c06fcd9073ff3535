/*
 * Validates UTF-8 by walking it one sequence at a time against the byte ranges of well-formed
 * UTF-8, counting code points as it goes. The ranges reject overlong three- and four-byte forms,
 * surrogates and values above U+10FFFF. EnsureUtf8 returns valid text unchanged. Any other text is
 * converted from the ANSI code page to UTF-16, then to UTF-8, and checked again; any failure along
 * the way yields a fixed fallback string.
 */
#include "ostrel_sdk/src/report/ensure_utf8.h"

#include <vector>

#include "platform/text.h"

namespace ostrel {
namespace {

bool Between(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Length of the sequence that starts at i, or 0 when it is malformed or cut off.
std::size_t SequenceLength(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = at(i);
  // left is at least 1, because callers only pass an i below s.size().
  const std::size_t left = s.size() - i;
  if (lead <= 0x7F) return 1;
  auto tail = [&](std::size_t k) { return Between(at(i + k), 0x80, 0xBF); };
  if (Between(lead, 0xC0, 0xDF)) return left >= 2 && tail(1) ? 2 : 0;
  // E0 needs a second byte of A0..BF to exclude overlong forms; ED allows only 80..9F, which
  // excludes surrogates; F0 needs 90..BF and F4 only 80..8F, which caps values at U+10FFFF.
  if (lead == 0xE0) return left >= 3 && Between(at(i + 1), 0xA0, 0xBF) && tail(2) ? 3 : 0;
  if (Between(lead, 0xE1, 0xEC) || lead == 0xEE || lead == 0xEF) return left >= 3 && tail(1) && tail(2) ? 3 : 0;
  if (lead == 0xED) return left >= 3 && Between(at(i + 1), 0x80, 0x9F) && tail(2) ? 3 : 0;
  if (lead == 0xF0) return left >= 4 && Between(at(i + 1), 0x90, 0xBF) && tail(2) && tail(3) ? 4 : 0;
  if (Between(lead, 0xF1, 0xF3)) return left >= 4 && tail(1) && tail(2) && tail(3) ? 4 : 0;
  if (lead == 0xF4) return left >= 4 && Between(at(i + 1), 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
  // Stray continuation bytes 80..BF and the leads F5..FF are malformed.
  return 0;
}

}  // namespace

long long CountUtf8CodePoints(std::string_view text) {
  long long count = 0;
  // count rises once per complete sequence: "a" followed by C3 A9 takes 1 and then 2 bytes, giving
  // 2.
  for (std::size_t i = 0; i < text.size(); ++count) {
    const std::size_t n = SequenceLength(text, i);
    if (n == 0) return -1;
    i += n;
  }
  return count;
}

Utf8String& Utf8String::operator=(std::string_view text) {
  const long long count = CountUtf8CodePoints(text);
  if (count < 0) throw std::invalid_argument("Invalid UTF-8 string\n");
  // The text is stored only after validation succeeds, so a throw leaves the previous value in
  // place.
  text_.assign(text);
  code_points_ = static_cast<std::size_t>(count);
  return *this;
}

std::string EnsureUtf8(const std::string& text) {
  if (text.empty()) return text;
  try {
    Utf8String checked;
    // The assignment serves only as the validity check; the text itself is returned as given.
    checked = text;
    return text;
  } catch (const std::invalid_argument&) {
  }
  static const std::string kInvalid = "Invalid UTF-8 String";
  // The cap keeps length + 1 and 2 * (length + 1) within the range of int.
  if (text.size() > 0x3FFFFFFE) return kInvalid;
  const int length = static_cast<int>(text.size());
  std::vector<char16_t> wide(static_cast<std::size_t>(length) + 1);
  // Passing length + 1 includes the terminating zero, so the wide text is zero-terminated and
  // wide_count counts that zero.
  const int wide_count = win::MultiByteToWideChar(win::CP_ACP, 0, text.c_str(), length + 1, wide.data(),
                                                  length + 1);
  if (wide_count <= 0) return kInvalid;
  std::vector<char> utf8(2 * (static_cast<std::size_t>(length) + 1), '\0');
  const int written = win::WideCharToMultiByte(win::CP_UTF8, 0, wide.data(), wide_count, utf8.data(),
                                               static_cast<int>(utf8.size()), nullptr, nullptr);
  if (written <= 0) return kInvalid;
  // Built as a C string, so it ends at the first zero byte, which is the carried-through
  // terminator or any zero embedded in the text.
  std::string result(utf8.data());
  // An empty result, or one that still fails validation, yields the fallback string.
  if (result.empty() || CountUtf8CodePoints(result) < 0) return kInvalid;
  return result;
}

}  // namespace ostrel
