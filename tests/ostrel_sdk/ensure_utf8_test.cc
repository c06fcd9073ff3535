// EnsureUtf8 and the UTF-8 check behind it.
#include "ostrel_sdk/src/report/ensure_utf8.h"

#include <gtest/gtest.h>

#include "tests/support/machine_fixture.h"

namespace {

class EnsureUtf8Test : public korvane::testing::MachineTest {};

TEST_F(EnsureUtf8Test, KeepsWellFormedTextAndReencodesTheRestFromTheAnsiCodePage) {
  // With code page 1252 set for the machine, input that fails the UTF-8 check is expected back
  // re-encoded from that code page, except the case whose expected output is a fixed error
  // message.
  WriteMachine(R"({"ansi_code_page": 1252})");
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"ascii", "abc", "abc"},
      {"two-byte", "\xC3\xA9", "\xC3\xA9"},
      {"lone E9 is 1252 e-acute", "\xE9", "\xC3\xA9"},
      {"C0 80 counts as well-formed", std::string("\xC0\x80", 2), std::string("\xC0\x80", 2)},
      {"encoded surrogate is re-encoded", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"cut-off sequence", "a\xE4\xB8", "a\xC3\xA4\xC2\xB8"},
      {"NUL inside stays", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"too long for the fixed buffer", "\x80\x80", "Invalid UTF-8 String"},
      {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"F5 lead", "\xF5", "\xC3\xB5"},
  };
  for (const Case& c : cases) {
    // All cases share one EXPECT_EQ, so the trace adds the case name to any failure report.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ostrel::EnsureUtf8(c.in), c.out);
  }
}

TEST_F(EnsureUtf8Test, Utf8StringKeepsItsValueWhenGivenMalformedText) {
  ostrel::Utf8String s;
  // The two adjacent literals join into four bytes, one three-byte sequence and then 'a', which is
  // why code_points() gives 2 and not 4.
  s = "\xE4\xB8\xAD" "a";
  EXPECT_EQ(s.code_points(), 2u);
  // Assigning malformed text must throw std::invalid_argument, and the text() check after the try
  // block shows the earlier value was not overwritten.
  try {
    s = "\xFF";
    ADD_FAILURE() << "malformed text was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid UTF-8 string\n");
  }
  EXPECT_EQ(s.text(), "\xE4\xB8\xAD" "a");
}

}  // namespace
