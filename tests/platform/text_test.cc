/*
 * Tests the UTF-8, UTF-16 and ANSI code page conversions and the ASCII-only case helpers. Each
 * conversion is checked through both the Windows-style entry points and the platform:: wrappers
 * against the same expected text. Ill-formed input becomes U+FFFD. Bad arguments make the call
 * return 0 and set a last error. The AnsiCodePage fixture is the one place that uses MachineTest,
 * because GetACP follows the machine description.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"
#include "tests/support/machine_fixture.h"

namespace {

// A two-pass conversion. The first call, with a null buffer, returns the number of UTF-16 units
// needed, and the second fills a string of exactly that size. With len -1 the count includes the
// terminator, so the string then ends in a NUL.
std::u16string Wide(const char* utf8, int len = -1) {
  int n = win::MultiByteToWideChar(win::CP_UTF8, 0, utf8, len, nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  EXPECT_EQ(win::MultiByteToWideChar(win::CP_UTF8, 0, utf8, len, out.data(), n), n);
  return out;
}

// A truncated sequence becomes a single U+FFFD, as does a lone byte that starts nothing valid.
// Each byte of a sequence that could never be valid, such as an overlong form, an encoded
// surrogate or a value above U+10FFFF, becomes its own U+FFFD. A valid character after a bad
// subpart is kept.
TEST(Utf8ToWide, ReplacesEachMaximalIllFormedSubpart) {
  struct Case {
    std::string in;
    std::u16string out;
  };
  const Case cases[] = {
      {"abc", u"abc"},
      {"\xe4\xb8\xad\xe6\x96\x87", u"\u4e2d\u6587"},
      {"\xf0\x9f\x98\x80", u"\U0001F600"},
      {"a\xff" "b", u"a\uFFFDb"},
      {"\xc0\x80", u"\uFFFD\uFFFD"},                  // overlong NUL
      {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},        // encoded surrogate
      {"\xe4\xb8", u"\uFFFD"},                        // truncated: one subpart
      {"\xe4\xb8" "x", u"\uFFFDx"},
      {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The explicit size keeps the embedded-NUL case whole; a length of -1 would stop at that NUL.
    EXPECT_EQ(Wide(c.in.data(), static_cast<int>(c.in.size())), c.out);
    EXPECT_EQ(platform::Utf8ToUtf16(c.in), c.out);
  }
}

// Each lone surrogate, high or low, becomes the three-byte UTF-8 form of U+FFFD. A valid pair
// becomes one four-byte sequence.
TEST(WideToUtf8, UnpairedSurrogateBecomesReplacement) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"\u4e2d", "\xe4\xb8\xad"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx"},
      {std::u16string(1, char16_t(0xDC00)), "\xef\xbf\xbd"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // This sizing call with no output buffer returns the exact byte count. The count has no
    // terminator, because the input length is given explicitly.
    int n = win::WideCharToMultiByte(win::CP_UTF8, 0, c.in.data(), static_cast<int>(c.in.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ASSERT_EQ(win::WideCharToMultiByte(win::CP_UTF8, 0, c.in.data(), static_cast<int>(c.in.size()),
                                       out.data(), n, nullptr, nullptr), n);
    EXPECT_EQ(out, c.out);
  }
}

// Each bad argument returns 0 and sets a last error. A too-small output gives
// ERROR_INSUFFICIENT_BUFFER, a source length of 0 gives ERROR_INVALID_PARAMETER, and flag 1 with
// CP_UTF8 gives ERROR_INVALID_FLAGS.
TEST(Conversion, WindowsArgumentRules) {
  char16_t small[2];
  win::SetLastError(0);
  EXPECT_EQ(win::MultiByteToWideChar(win::CP_UTF8, 0, "abc", 3, small, 2), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(win::MultiByteToWideChar(win::CP_UTF8, 0, "abc", 0, small, 2), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  // -1 counts the terminator.
  EXPECT_EQ(win::MultiByteToWideChar(win::CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
  EXPECT_EQ(win::MultiByteToWideChar(win::CP_UTF8, 1, "ab", -1, nullptr, 0), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_FLAGS);
  // MB_PRECOMPOSED is a flag of the code pages, not of UTF-8.
  EXPECT_EQ(win::MultiByteToWideChar(936, win::MB_PRECOMPOSED, "ab", 2, nullptr, 0), 2);
  // Flag value 2 is refused for code page 936, while MB_PRECOMPOSED is accepted.
  EXPECT_EQ(win::MultiByteToWideChar(936, 2, "ab", 2, nullptr, 0), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_FLAGS);
}

// Fixture for tests that need a machine description, because the ANSI code page is read from it.
class AnsiCodePage : public korvane::testing::MachineTest {};

// Without ansi_code_page the page is 936, and a character it cannot encode becomes '?' in
// Utf16ToAnsi. After writing 1252, both GetACP and AnsiToUtf16 follow the new page.
TEST_F(AnsiCodePage, DefaultsToGbkAndFollowsTheMachine) {
  EXPECT_EQ(win::GetACP(), 936u);
  // "中文" in GBK.
  EXPECT_EQ(platform::AnsiToUtf16("\xd6\xd0\xce\xc4"), u"\u4e2d\u6587");
  EXPECT_EQ(platform::Utf16ToAnsi(u"\u4e2d\u6587"), "\xd6\xd0\xce\xc4");
  // Not encodable in GBK: the default character.
  EXPECT_EQ(platform::Utf16ToAnsi(u"a\U0001F600b"), "a?b");
  WriteMachine(R"({"ansi_code_page": 1252})");
  EXPECT_EQ(win::GetACP(), 1252u);
  EXPECT_EQ(platform::AnsiToUtf16("caf\xe9"), u"caf\u00e9");
}

}  // namespace

// Only A-Z and a-z match across case, so the bytes of non-ASCII letters must be equal. '[' and '{'
// stay apart, though they differ by 0x20 like a letter pair. Any length difference, even one
// trailing space, makes the texts unequal.
TEST(AsciiEqualNoCase, OnlyAsciiLettersFold) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {{"Profile", "pROFILE", true}, {"abc", "abcd", false}, {"", "", true},
               {"\xC3\xA9", "\xC3\x89", false}, {"a-1", "A-1", true}, {"[", "{", false},
               {"none", "None", true}, {"none", "none ", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(platform::AsciiEqualNoCase(c.a, c.b), c.equal);
  }
}

// Only A-Z and a-z change, including the 1.7Z suffix. The neighbours of the letter ranges,
// non-ASCII bytes and embedded NULs are kept, and the char16_t overload leaves U+00E9 unchanged.
TEST(AsciiCase, OnlyAsciiLettersChangeCase) {
  struct Case {
    std::string text, lower, upper;
  } cases[] = {{"Korvane-1.7Z", "korvane-1.7z", "KORVANE-1.7Z"},
               {"", "", ""},
               {"@[`{", "@[`{", "@[`{"},  // the neighbours of A-Z and a-z stay
               {"\xC3\xA9\xC3\x89", "\xC3\xA9\xC3\x89", "\xC3\xA9\xC3\x89"},
               {std::string("a\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::AsciiLower(c.text), c.lower);
    EXPECT_EQ(platform::AsciiUpper(c.text), c.upper);
  }
  EXPECT_EQ(platform::AsciiUpper(u'z'), u'Z');
  EXPECT_EQ(platform::AsciiUpper(u'\u00E9'), u'\u00E9');
}

// The char and char16_t overloads fold alike. AsciiStartsWithNoCase is false when the text is
// shorter than the prefix. AsciiFindNoCase returns the offset of the first match: 11 for
// 'charset=' in 'text/html; Charset=utf-8', 0 for an empty needle, and npos for a longer needle or
// a difference outside letters.
TEST(AsciiEqualNoCase, WideTextsAndSearchFoldAlike) {
  EXPECT_TRUE(platform::AsciiEqualNoCase(u"HTTPS", u"https"));
  EXPECT_FALSE(platform::AsciiEqualNoCase(u"\u00C9", u"\u00E9"));  // only ASCII letters fold
  EXPECT_FALSE(platform::AsciiEqualNoCase(u"http", u"http "));
  EXPECT_TRUE(platform::AsciiStartsWithNoCase("proxy a:1", "PROXY "));
  EXPECT_TRUE(platform::AsciiStartsWithNoCase(u"physicaldrive0", u"PhysicalDrive"));
  EXPECT_FALSE(platform::AsciiStartsWithNoCase("PROX", "PROXY "));
  EXPECT_FALSE(platform::AsciiStartsWithNoCase(u"Scs", u"Scsi"));
  struct Case {
    const char* text;
    const char* what;
    std::size_t at;
  } cases[] = {{"text/html; Charset=utf-8", "charset=", 11},
               {"abc", "", 0},
               {"abc", "abcd", std::string_view::npos},
               {"Intel Xeon", "XEON", 6},
               {"[x]", "{X}", std::string_view::npos}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.what);
    EXPECT_EQ(platform::AsciiFindNoCase(c.text, c.what), c.at);
    // The wide search runs on the converted strings and gives the same offsets, since every text
    // here is ASCII, one unit per byte.
    EXPECT_EQ(platform::AsciiFindNoCase(platform::Utf8ToUtf16(c.text), platform::Utf8ToUtf16(c.what)), c.at);
  }
}

// With flag 0 the comparison is by code unit, so 'Store' is greater than 'STORE' because 't'
// follows 'T'. With flag 1, case folds beyond ASCII, in Latin, Greek, Cyrillic and fullwidth
// letters. One character is never expanded into two, so U+00DF stays greater than 'SS'.
TEST(CompareStringOrdinal, FoldsCaseAsWindowsNamesDo) {
  struct Case {
    std::u16string a, b;
    int exact, ignoring_case;
  } cases[] = {
      {u"Store", u"Store", win::CSTR_EQUAL, win::CSTR_EQUAL},
      {u"Store", u"STORE", win::CSTR_GREATER_THAN, win::CSTR_EQUAL},
      {u"\u00C4rger", u"\u00E4rger", win::CSTR_LESS_THAN, win::CSTR_EQUAL},        // Ärger / ärger
      {u"\u039F\u0394\u039F\u03A3", u"\u03BF\u03B4\u03BF\u03C2", win::CSTR_LESS_THAN, win::CSTR_EQUAL},  // ΟΔΟΣ / οδος
      {u"\u041F\u0430\u043A\u0435\u0442", u"\u043F\u0410\u041A\u0415\u0422", win::CSTR_LESS_THAN, win::CSTR_EQUAL},
      {u"\uFF21", u"\uFF41", win::CSTR_LESS_THAN, win::CSTR_EQUAL},                // fullwidth A / a
      {u"\u00DF", u"SS", win::CSTR_GREATER_THAN, win::CSTR_GREATER_THAN},          // ß is no SS
      {u"Store", u"Store2", win::CSTR_LESS_THAN, win::CSTR_LESS_THAN},
      {u"b", u"A", win::CSTR_GREATER_THAN, win::CSTR_GREATER_THAN},
      {u"", u"", win::CSTR_EQUAL, win::CSTR_EQUAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.a) + " / " + platform::Utf16ToUtf8(c.b));
    auto size = [](const std::u16string& s) { return static_cast<int>(s.size()); };
    EXPECT_EQ(win::CompareStringOrdinal(c.a.data(), size(c.a), c.b.data(), size(c.b), 0), c.exact);
    // A length of -1 means each string is read up to its NUL; for these cases that matches the
    // explicit sizes.
    EXPECT_EQ(win::CompareStringOrdinal(c.a.c_str(), -1, c.b.c_str(), -1, 1), c.ignoring_case);
  }
  win::SetLastError(0);
  // A null string returns 0 with ERROR_INVALID_PARAMETER, and a length of -2 also returns 0.
  EXPECT_EQ(win::CompareStringOrdinal(nullptr, -1, u"a", -1, 1), 0);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(win::CompareStringOrdinal(u"a", -2, u"a", -1, 1), 0);
}
