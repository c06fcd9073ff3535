/*
 * Converts text between UTF-8, UTF-16 and Windows code pages, and compares text ordinally or
 * without regard to ASCII case. UTF-8 goes through a hand-written decoder and encoder; other code
 * pages are mapped to iconv names and converted through UTF-16LE byte buffers, with each
 * undecodable byte or unencodable character replaced and the converter reset. MultiByteToWideChar
 * and WideCharToMultiByte check their arguments, resolve CP_ACP through GetACP, convert the whole
 * source into a temporary string, and then either report its length or copy it out. The platform
 * wrappers reuse the same converters without those checks and give empty text when a code page is
 * unknown.
 */
#include "platform/text.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/internal/machine_cache.h"
#include "platform/internal/registry_rules.h"
#include "platform/internal/machine_description.h"
#include "platform/machine.h"

namespace {

// Written once for each undecodable sequence or unit.
constexpr char16_t kReplacement = 0xFFFD;

// Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, so the units
// are 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// UTF-8 to UTF-16 with one U+FFFD per maximal ill-formed subpart.
std::u16string DecodeUtf8(const unsigned char* s, size_t n) {
  std::u16string out;
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need;
    // lo and hi bound only the first continuation byte: they reject overlongs (E0 needs A0 or
    // more, F0 needs 90 or more), encoded surrogates (ED stops at 9F) and values above U+10FFFF
    // (F4 stops at 8F).
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1; cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2; cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3; cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      // Bytes 80 to C1 and F5 to FF start no sequence, so each of them becomes one U+FFFD alone.
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // On a break j still points at the failing byte, which is not consumed and starts the next
    // step: E2 82 41 gives U+FFFD and then 'A'.
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      unsigned char c = j < n ? s[j] : 0;
      unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
      if (j >= n || c < min || c > max) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok) {
      AppendCodePoint(out, cp);
    } else {
      out.push_back(kReplacement);
    }
    i = j;
  }
  return out;
}

// Callers pass at most U+10FFFF, a single unit or a joined pair, so four bytes always suffice.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string EncodeUtf8(const char16_t* s, size_t n) {
  std::string out;
  // One unit yields at most three bytes; a pair yields four bytes for two units.
  out.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    char32_t u = s[i];
    // A high unit followed by a low unit joins into one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      char32_t cp = 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

// Any code page not listed gives nullptr, which MultiByteToWideChar and WideCharToMultiByte report
// as ERROR_INVALID_PARAMETER and the wrappers as empty text.
const char* IconvName(std::uint32_t code_page) {
  switch (code_page) {
    case 936: return "CP936";
    case 950: return "CP950";
    case 932: return "CP932";
    case 949: return "CP949";
    case 1250: return "CP1250";
    case 1251: return "CP1251";
    case 1252: return "CP1252";
    case 437: return "CP437";
    case 54936: return "GB18030";
    case 28591: return "ISO-8859-1";
    default: return nullptr;
  }
}

// Owns one iconv descriptor and is not copyable, so the descriptor is closed only once; when
// iconv_open failed, ok() is false and nothing is closed.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

bool DecodeCodePage(const char* iconv_name, const char* s, size_t n, std::u16string& out) {
  Iconv cd("UTF-16LE", iconv_name);
  if (!cd.ok()) return false;
  out.clear();
  // Room for four bytes per input byte plus slack; if a chunk fills, iconv stops with E2BIG, the
  // loop keeps what was produced, and it calls again with a fresh chunk.
  std::vector<char> buf(n * 4 + 16);
  char* in = const_cast<char*>(s);
  size_t in_left = n;
  while (in_left > 0) {
    char* o = buf.data();
    size_t o_left = buf.size();
    size_t r = iconv(cd.get(), &in, &in_left, &o, &o_left);
    // The output is UTF-16LE, so each unit is built from two bytes, low byte first.
    size_t produced = (buf.size() - o_left) / 2;
    for (size_t k = 0; k < produced; ++k) {
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buf[2 * k]) |
                                          (static_cast<unsigned char>(buf[2 * k + 1]) << 8)));
    }
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ or EINVAL (truncated sequence): one replacement per undecodable byte.
      out.push_back(kReplacement);
      ++in;
      --in_left;
      // Resets the converter's shift state after the bad byte is skipped, so decoding resumes from
      // a clean state.
      iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return true;
}

bool EncodeCodePage(const char* iconv_name, const char16_t* s, size_t n, char default_char,
                    std::string& out, bool& used_default) {
  Iconv cd(iconv_name, "UTF-16LE");
  if (!cd.ok()) return false;
  out.clear();
  used_default = false;
  // The units are laid out as little-endian byte pairs to match the "UTF-16LE" source that was
  // opened.
  std::string in_bytes(n * 2, '\0');
  for (size_t k = 0; k < n; ++k) {
    in_bytes[2 * k] = static_cast<char>(s[k] & 0xFF);
    in_bytes[2 * k + 1] = static_cast<char>(s[k] >> 8);
  }
  std::vector<char> buf(n * 4 + 16);
  char* in = in_bytes.data();
  size_t in_left = in_bytes.size();
  while (in_left > 0) {
    char* o = buf.data();
    size_t o_left = buf.size();
    size_t r = iconv(cd.get(), &in, &in_left, &o, &o_left);
    out.append(buf.data(), buf.size() - o_left);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // One default character stands for the whole character that failed, so a surrogate pair
      // gives one '?', not two.
      out.push_back(default_char);
      used_default = true;
      // Skip one code unit, or a whole surrogate pair.
      char16_t u = static_cast<char16_t>(static_cast<unsigned char>(in[0]) |
                                         (static_cast<unsigned char>(in[1]) << 8));
      size_t skip = 2;
      if (u >= 0xD800 && u <= 0xDBFF && in_left >= 4) {
        char16_t next = static_cast<char16_t>(static_cast<unsigned char>(in[2]) |
                                              (static_cast<unsigned char>(in[3]) << 8));
        if (next >= 0xDC00 && next <= 0xDFFF) skip = 4;
      }
      in += std::min(skip, in_left);
      in_left -= std::min(skip, in_left);
      iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
    }
  }
  return true;
}

std::uint32_t Resolve(std::uint32_t code_page) {
  // Only CP_ACP is replaced, by the machine's code page; any other value passes through as it is,
  // unknown ones included.
  return code_page == win::CP_ACP ? win::GetACP() : code_page;
}

}  // namespace

namespace win {

std::uint32_t GetACP() {
  // Per thread: every text conversion asks, and threads never wait on each other here.
  static thread_local platform::internal::PerMachineCache<std::uint32_t> cache;
  return *cache.Get([](const platform::Machine& m) {
    return static_cast<std::uint32_t>(m.description().ansi_code_page.value_or(936));
  });
}

int CompareStringOrdinal(const char16_t* a, int a_len, const char16_t* b, int b_len, int ignore_case) {
  // Only -1 among negative lengths is allowed, and it means the text runs to its NUL.
  if (a == nullptr || b == nullptr || a_len < -1 || b_len < -1) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto view = [](const char16_t* text, int length) {
    return length == -1 ? std::u16string_view(text) : std::u16string_view(text, static_cast<std::size_t>(length));
  };
  std::u16string_view x = view(a, a_len);
  std::u16string_view y = view(b, b_len);
  // The first unit that differs decides by its number: "abc" against "abd" gives CSTR_LESS_THAN.
  // If one text is a prefix of the other, the shorter one is less.
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    char16_t cx = ignore_case ? platform::internal::FoldChar(x[i]) : x[i];
    char16_t cy = ignore_case ? platform::internal::FoldChar(y[i]) : y[i];
    if (cx != cy) return cx < cy ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
  }
  if (x.size() == y.size()) return CSTR_EQUAL;
  return x.size() < y.size() ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

int MultiByteToWideChar(std::uint32_t code_page, std::uint32_t flags, const char* src,
                        int src_len, char16_t* dst, int dst_len) {
  if (src == nullptr || src_len == 0 || src_len < -1 || dst_len < 0 ||
      (dst_len > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  code_page = Resolve(code_page);
  // Precomposed is what the code-page decoders give anyway; UTF-8 takes no such flag.
  if (flags != 0 && (code_page == CP_UTF8 || flags != MB_PRECOMPOSED)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  // With -1 the count includes the NUL: "ab" gives n = 3, and the result is 3 units.
  size_t n = src_len == -1 ? std::strlen(src) + 1 : static_cast<size_t>(src_len);
  std::u16string wide;
  if (code_page == CP_UTF8) {
    wide = DecodeUtf8(reinterpret_cast<const unsigned char*>(src), n);
  } else {
    const char* name = IconvName(code_page);
    if (name == nullptr || !DecodeCodePage(name, src, n, wide)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  // A zero dst_len returns the full count without writing, and a buffer of exactly that count then
  // fits.
  if (dst_len == 0) return static_cast<int>(wide.size());
  // Nothing is copied when the buffer is too small; the caller gets 0 and must ask again with
  // enough room.
  if (wide.size() > static_cast<size_t>(dst_len)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, wide.data(), wide.size() * sizeof(char16_t));
  return static_cast<int>(wide.size());
}

int WideCharToMultiByte(std::uint32_t code_page, std::uint32_t flags, const char16_t* src,
                        int src_len, char* dst, int dst_len, const char* default_char,
                        int* used_default) {
  if (src == nullptr || src_len == 0 || src_len < -1 || dst_len < 0 ||
      (dst_len > 0 && dst == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Unlike MultiByteToWideChar, no flag at all is accepted here, MB_PRECOMPOSED included.
  if (flags != 0) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  size_t n = src_len == -1 ? std::char_traits<char16_t>::length(src) + 1
                           : static_cast<size_t>(src_len);
  std::string narrow;
  code_page = Resolve(code_page);
  if (code_page == CP_UTF8) {
    // Windows refuses a default character for UTF-8.
    if (default_char != nullptr || used_default != nullptr) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    narrow = EncodeUtf8(src, n);
  } else {
    const char* name = IconvName(code_page);
    bool used = false;
    if (name == nullptr ||
        !EncodeCodePage(name, src, n, default_char ? *default_char : '?', narrow, used)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // Written only for code pages other than UTF-8, since for UTF-8 a non-null pointer was already
    // refused.
    if (used_default) *used_default = used ? 1 : 0;
  }
  if (dst_len == 0) return static_cast<int>(narrow.size());
  if (narrow.size() > static_cast<size_t>(dst_len)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, narrow.data(), narrow.size());
  return static_cast<int>(narrow.size());
}

}  // namespace win

namespace platform {

// Unlike the Win32 forms, these take no argument checks: an empty input simply gives an empty
// output.
std::u16string Utf8ToUtf16(std::string_view utf8) {
  return DecodeUtf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  return EncodeUtf8(utf16.data(), utf16.size());
}

std::u16string AnsiToUtf16(std::string_view text, std::uint32_t code_page) {
  code_page = Resolve(code_page);
  if (code_page == win::CP_UTF8) return Utf8ToUtf16(text);
  std::u16string out;
  const char* name = IconvName(code_page);
  // An unknown code page or a failed iconv_open gives empty text, which looks the same as an empty
  // input.
  if (name == nullptr || !DecodeCodePage(name, text.data(), text.size(), out)) return {};
  return out;
}

std::string Utf16ToAnsi(std::u16string_view text, std::uint32_t code_page) {
  code_page = Resolve(code_page);
  if (code_page == win::CP_UTF8) return Utf16ToUtf8(text);
  std::string out;
  bool used = false;
  const char* name = IconvName(code_page);
  // Characters that cannot be encoded become '?', and whether any did is not reported.
  if (name == nullptr || !EncodeCodePage(name, text.data(), text.size(), '?', out, used)) return {};
  return out;
}

namespace {

template <typename Text>
bool EqualFolded(Text a, Text b) {
  // Texts of different lengths never match, so no units are compared for them.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only ASCII letters fold, so "É" and "é" stay different.
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

template <typename Text>
std::size_t FindFolded(Text text, Text what) {
  // An empty `what` matches at position 0.
  auto it = std::search(text.begin(), text.end(), what.begin(), what.end(),
                        [](auto x, auto y) { return AsciiLower(x) == AsciiLower(y); });
  return it == text.end() ? Text::npos : static_cast<std::size_t>(it - text.begin());
}

}  // namespace

bool AsciiEqualNoCase(std::string_view a, std::string_view b) { return EqualFolded(a, b); }
bool AsciiEqualNoCase(std::u16string_view a, std::u16string_view b) { return EqualFolded(a, b); }
bool AsciiStartsWithNoCase(std::string_view text, std::string_view prefix) {
  // The length check comes first, so substr never cuts a text shorter than the prefix.
  return text.size() >= prefix.size() && EqualFolded(text.substr(0, prefix.size()), prefix);
}
bool AsciiStartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualFolded(text.substr(0, prefix.size()), prefix);
}
std::size_t AsciiFindNoCase(std::string_view text, std::string_view what) { return FindFolded(text, what); }
std::size_t AsciiFindNoCase(std::u16string_view text, std::u16string_view what) {
  return FindFolded(text, what);
}

}  // namespace platform
