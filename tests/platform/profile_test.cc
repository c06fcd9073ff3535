// INI readers over the machine's files: lookup rules by table, buffer sizes and numbers.
#include <gtest/gtest.h>

#include "platform/profile.h"
#include "tests/support/machine_fixture.h"

namespace {

using korvane::testing::MachineTest;

// Section and key names match regardless of case and of the spaces around them. A value is trimmed
// and loses one matching pair of quotes, while a lone opening quote stays. The first match wins:
// "key" gives the first value, not "second", and "late" in the later [Profile] section is never
// seen. A comment line is never a key.
TEST(ProfileValue, SectionAndKeyRules) {
  const char text[] =
      "; comment=1\r\n"
      "[Other]\r\nkey=other\r\n"
      " [ profile ] \r\n  Key  =  spaced value  \r\nquoted=\"in quotes\"\r\nsingle='x'\r\n"
      "half=\"open\r\nempty=\r\nkey=second\r\n"
      "[Profile]\r\nlate=ignored\r\n";
  struct Case {
    const char* section;
    const char* key;
    const char* value;  // null: absent
  } cases[] = {
      {"Profile", "KEY", "spaced value"}, {"PROFILE", "quoted", "in quotes"},
      {"Profile", "single", "x"},         {"Profile", "half", "\"open"},
      {"Profile", "empty", ""},           {"Other", "key", "other"},
      {"Profile", "late", nullptr},       {"Profile", "missing", nullptr},
      {"Nowhere", "key", nullptr},        {"Profile", "; comment", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    auto value = platform::internal::ProfileValue(text, c.section, c.key);
    // A null in the table means no result at all, which differs from the empty string found for
    // "empty=".
    if (c.value == nullptr) {
      EXPECT_FALSE(value.has_value());
    } else {
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(*value, c.value);
    }
  }
}

class ProfileTest : public MachineTest {};

// The 8-byte buffer holds seven characters and the terminator, so the 16-character value is cut to
// "0123456" and 7 is returned. A missing key or a missing file copies the default and returns its
// length.
TEST_F(ProfileTest, StringsAreCutToTheBufferAndNumbersParsed) {
  WriteFile(HostPath(u"C:\\p.ini"), "[S]\r\nlong=0123456789abcdef\r\nn=42x\r\nneg=-3\r\nhex=0x1F\r\nword=abc\r\n");
  char buffer[8];
  EXPECT_EQ(win::GetPrivateProfileStringA("S", "long", "", buffer, sizeof buffer, "C:\\p.ini"), 7u);
  EXPECT_STREQ(buffer, "0123456");
  EXPECT_EQ(win::GetPrivateProfileStringA("S", "none", "dflt", buffer, sizeof buffer, "C:\\p.ini"), 4u);
  EXPECT_STREQ(buffer, "dflt");
  EXPECT_EQ(win::GetPrivateProfileStringA("S", "long", "dflt", buffer, sizeof buffer, "C:\\missing.ini"), 4u);
  // Numbers read leading digits, so "42x" gives 42. "-3" comes back as the unsigned form of -3,
  // and "0x1F" reads as hex 31. A word with no digits gives 0; only an absent key gives the
  // default 7.
  EXPECT_EQ(win::GetPrivateProfileIntA("S", "n", 7, "C:\\p.ini"), 42u);
  EXPECT_EQ(win::GetPrivateProfileIntA("S", "neg", 7, "C:\\p.ini"), static_cast<unsigned>(-3));
  EXPECT_EQ(win::GetPrivateProfileIntA("S", "hex", 7, "C:\\p.ini"), 31u);
  EXPECT_EQ(win::GetPrivateProfileIntA("S", "word", 7, "C:\\p.ini"), 0u);
  EXPECT_EQ(win::GetPrivateProfileIntA("S", "none", 7, "C:\\p.ini"), 7u);
}

// The readers over a text the caller read from a checked file's handle answer as the readers
// over the file: the same names, values, cuts and numbers, and nothing past the bound.
TEST_F(ProfileTest, TextReadersAnswerAsTheFileReaders) {
  // The kMaxProfileBytes semicolons form one comment line long enough to push "late" past the
  // bound, so both readers must treat it as absent.
  const std::string text =
      "; c\r\n[other]\r\nconfig1=no\r\n[ PROFILE ]\r\n CONFIG1 = 00112233445566778899aabbccddeeff0011 \r\n"
      "config2='quoted'\r\nconfig3=\r\nconfig5=0x1F\r\nneg=-3\r\nword=abc\r\n" +
      std::string(platform::kMaxProfileBytes, ';') + "\r\nlate=past the bound\r\n";
  WriteFile(HostPath(u"C:\\p.ini"), text);
  for (const char* key : {"config1", "Config2", "config3", "config4", "late"}) {
    // Sizes 33, 8 and 1 cover a full fit, a cut, and room for only the terminator. The two buffers
    // start with different bytes, so a reader that left its buffer untouched would show up as a
    // mismatch.
    for (const win::DWORD size : {33u, 8u, 1u}) {
      SCOPED_TRACE(testing::Message() << key << " into " << size);
      char from_file[33] = "x", from_text[33] = "y";
      const win::DWORD n = win::GetPrivateProfileStringA("profile", key, "dflt", from_file, size, "C:\\p.ini");
      EXPECT_EQ(platform::ProfileStringFromText(text, "profile", key, "dflt", from_text, size), n);
      EXPECT_STREQ(from_text, from_file);
    }
  }
  char value[33];
  // The 36-digit value is cut to 32 characters by the 33-byte buffer, and a key past the bound
  // yields the default.
  platform::ProfileStringFromText(text, "Profile", "config1", "", value, sizeof value);
  EXPECT_STREQ(value, "00112233445566778899aabbccddeeff");
  platform::ProfileStringFromText(text, "Profile", "late", "absent", value, sizeof value);
  EXPECT_STREQ(value, "absent");
  for (const char* key : {"config5", "neg", "word", "none", "late"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(platform::ProfileIntFromText(text, "PROFILE", key, 7),
              win::GetPrivateProfileIntA("PROFILE", key, 7, "C:\\p.ini"));
  }
  // config5 is 0x1F, so 31; late lies past the bound, so the default 7 comes back.
  EXPECT_EQ(platform::ProfileIntFromText(text, "Profile", "config5", 0), 31u);
  EXPECT_EQ(platform::ProfileIntFromText(text, "Profile", "late", 7), 7u);
}

}  // namespace
