// The installer's typed registry readers and writers and the recursive delete.
#include <gtest/gtest.h>

#include "installer/sysutil/registry.h"
#include "platform/text.h"
#include "tests/installer/registry_fixture.h"

namespace {

const win::HKEY kLM = win::HKEY_LOCAL_MACHINE;
// Every test here works under this key of HKEY_LOCAL_MACHINE in the fixture's registry.
const std::u16string kKey = u"SOFTWARE\\Mirovex\\Korvane";

class SysutilRegistryTest : public korvane::testing::RegistryMachineTest {};

TEST_F(SysutilRegistryTest, ReadRegStringFallsBackOnEveryShapeItCannotUse) {
  // fits is 259 units plus its terminator, 260 in all, and is read back. over is 260 plus the
  // terminator, 261, and falls back to the default. So 260 units, terminator included, is the
  // largest accepted value.
  std::u16string fits(259, u'f');
  std::u16string over(260, u'o');
  struct Case {
    const char* what;
    win::DWORD type;
    std::string bytes;
    std::u16string expected;
  } cases[] = {
      {"260 units with the terminator", win::REG_SZ, Bytes(fits) + std::string(2, '\0'), fits},
      {"261 units", win::REG_SZ, Bytes(over) + std::string(2, '\0'), u"DEF"},
      {"no terminator", win::REG_SZ, Bytes(u"abc"), u"DEF"},
      {"odd size", win::REG_SZ, std::string("a\0\0", 3), u"DEF"},
      {"empty data", win::REG_SZ, std::string(), u""},
      {"terminator only", win::REG_SZ, std::string(2, '\0'), u""},
      {"stops at the first NUL", win::REG_SZ, Bytes(std::u16string(u"ab\0cd\0", 6)), u"ab"},
      {"expand stays unexpanded", win::REG_EXPAND_SZ, Sz(u"%TEMP%\\x").second, u"%TEMP%\\x"},
      {"dword", win::REG_DWORD, std::string("\1\0\0\0", 4), u"DEF"},
      {"multi", win::REG_MULTI_SZ, Bytes(std::u16string(u"a\0\0", 3)), u"DEF"},
      {"binary", win::REG_BINARY, Sz(u"text").second, u"DEF"},
  };
  // The counter gives each row its own value name, v0, v1 and so on, so no row reads data an
  // earlier row left behind.
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Appended rather than u"v" + ...: g++ 12 -O3 sees an overlapping copy in the latter.
    std::u16string name = u"v";
    name += platform::Utf8ToUtf16(std::to_string(i++));
    SetRaw(kLM, kKey, name, c.type, c.bytes);
    EXPECT_EQ(sysutil::ReadRegString(kLM, kKey, name, u"DEF"), c.expected);
  }
  // A missing value and a missing key both return the default.
  EXPECT_EQ(sysutil::ReadRegString(kLM, kKey, u"missing", u"DEF"), u"DEF");
  EXPECT_EQ(sysutil::ReadRegString(kLM, kKey + u"\\Missing", u"v0", u"DEF"), u"DEF");
}

TEST_F(SysutilRegistryTest, ReadRegQwordTakesOnlyQwords) {
  struct Case {
    const char* what;
    win::DWORD type;
    std::string bytes;
    std::uint64_t expected;
  } cases[] = {
      {"qword", win::REG_QWORD, Qword(2001).second, 2001},
      {"top bit", win::REG_QWORD, Qword(0x8000000000000001ull).second, 0x8000000000000001ull},
      {"dword", win::REG_DWORD, std::string("\xD1\x07\0\0", 4), 7},
      {"string", win::REG_SZ, Sz(u"5").second, 7},
      {"qword too long for 8 bytes", win::REG_QWORD, std::string(9, '\1'), 7},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string name = u"q";
    name += platform::Utf8ToUtf16(std::to_string(i++));
    SetRaw(kLM, kKey, name, c.type, c.bytes);
    EXPECT_EQ(sysutil::ReadRegQword(kLM, kKey, name, 7), c.expected);
  }
  EXPECT_EQ(sysutil::ReadRegQword(kLM, u"SOFTWARE\\Nope", u"q0", 7), 7u);
}

TEST_F(SysutilRegistryTest, WriteRegStringStoresTheTextAndItsTerminator) {
  struct Case {
    std::u16string name, data;
    Raw stored;
  } cases[] = {
      {u"Version", u"1.0.3", Sz(u"1.0.3")},
      {u"Cut", std::u16string(u"ab\0cd", 5), Sz(u"ab")},
      {u"Empty", u"", Sz(u"")},
      {u"", u"Korvane class", Sz(u"Korvane class")},
      {u"Path", u"D:\\中文\\", Sz(u"D:\\中文\\")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.name));
    EXPECT_TRUE(sysutil::WriteRegString(kLM, kKey + u"\\New\\Deep", c.name, c.data));
    EXPECT_EQ(GetRaw(kLM, kKey + u"\\New\\Deep", c.name), c.stored);
  }
}

TEST_F(SysutilRegistryTest, EmptyNameAndDataOnlyCreatesTheKey) {
  ASSERT_FALSE(KeyExists(win::HKEY_CLASSES_ROOT, u"Korvane\\shell"));
  EXPECT_TRUE(sysutil::WriteRegString(win::HKEY_CLASSES_ROOT, u"Korvane\\shell", u"", u""));
  EXPECT_TRUE(KeyExists(win::HKEY_CLASSES_ROOT, u"Korvane\\shell"));
  // With both name and data empty, only the key appears; no default value is stored.
  EXPECT_EQ(GetRaw(win::HKEY_CLASSES_ROOT, u"Korvane\\shell", u""), std::nullopt);
}

TEST_F(SysutilRegistryTest, WriteRegQwordStoresEightLittleEndianBytes) {
  EXPECT_TRUE(sysutil::WriteRegQword(kLM, kKey, u"ChannelId", 0x0102030405060708ull));
  // 0x0102030405060708 is stored as bytes 08 07 06 05 04 03 02 01, least significant first.
  EXPECT_EQ(GetRaw(kLM, kKey, u"ChannelId"), Raw(win::REG_QWORD, "\x08\x07\x06\x05\x04\x03\x02\x01"));
  // Overwrites whatever type was there.
  SetRaw(kLM, kKey, u"Switch", win::REG_SZ, Sz(u"on").second);
  EXPECT_TRUE(sysutil::WriteRegQword(kLM, kKey, u"Switch", 0));
  EXPECT_EQ(GetRaw(kLM, kKey, u"Switch"), Qword(0));
}

TEST_F(SysutilRegistryTest, WritersReportFalseOnADeniedKeyAndReadersStillRead) {
  SetRaw(kLM, kKey, u"Version", win::REG_SZ, Sz(u"1.2").second);
  // The deny list blocks writes under the key, but reading its existing value still works.
  WriteMachine(R"({"registry": {"deny": ["HKLM\\SOFTWARE\\Mirovex\\Korvane"]}})");
  EXPECT_FALSE(sysutil::WriteRegString(kLM, kKey, u"Version", u"2.0"));
  EXPECT_FALSE(sysutil::WriteRegQword(kLM, kKey, u"ChannelId", 2001));
  EXPECT_FALSE(sysutil::WriteRegString(kLM, kKey + u"\\New", u"", u""));
  EXPECT_EQ(sysutil::ReadRegString(kLM, kKey, u"Version", u"DEF"), u"1.2");
  // Neither the refused value nor the refused subkey is left behind.
  EXPECT_EQ(GetRaw(kLM, kKey, u"ChannelId"), std::nullopt);
  EXPECT_FALSE(KeyExists(kLM, kKey + u"\\New"));
}

TEST_F(SysutilRegistryTest, DeleteRegTreeRemovesNestedKeysAndCountsMissingAsDeleted) {
  SetRaw(kLM, kKey + u"\\Korvane", u"Version", win::REG_SZ, Sz(u"1").second);
  SetRaw(kLM, kKey + u"\\Settings\\KorvaneStore", u"KorvaneAutoStartSwitch", win::REG_QWORD, Qword(1).second);
  SetRaw(kLM, kKey + u"\\Settings\\Other\\Deeper", u"x", win::REG_SZ, Sz(u"x").second);
  SetRaw(kLM, kKey, u"InstallPath", win::REG_SZ, Sz(u"C:\\x").second);
  SetRaw(kLM, u"SOFTWARE\\Mirovex\\Sibling", u"x", win::REG_SZ, Sz(u"x").second);
  struct Case {
    std::u16string sub;
  } cases[] = {{kKey}, {kKey}, {u"SOFTWARE\\Never\\There"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.sub));
    EXPECT_TRUE(sysutil::DeleteRegTree(kLM, c.sub));
    EXPECT_FALSE(KeyExists(kLM, c.sub));
  }
  EXPECT_TRUE(KeyExists(kLM, u"SOFTWARE\\Mirovex\\Sibling"));
  // A trailing separator is allowed.
  EXPECT_TRUE(sysutil::DeleteRegTree(kLM, u"SOFTWARE\\Mirovex\\"));
  EXPECT_FALSE(KeyExists(kLM, u"SOFTWARE\\Mirovex"));
  EXPECT_TRUE(KeyExists(kLM, u"SOFTWARE"));
}

TEST_F(SysutilRegistryTest, DeleteRegTreeStopsAtAKeyItCannotDelete) {
  SetRaw(kLM, kKey + u"\\A", u"x", win::REG_SZ, Sz(u"x").second);
  SetRaw(kLM, kKey + u"\\B\\Locked", u"x", win::REG_SZ, Sz(u"x").second);
  SetRaw(kLM, kKey + u"\\C", u"x", win::REG_SZ, Sz(u"x").second);
  WriteMachine(R"({"registry": {"deny": ["HKLM\\SOFTWARE\\Mirovex\\Korvane\\B\\Locked"]}})");
  // Deleting stops at the locked key and returns false, leaving a partly deleted tree.
  EXPECT_FALSE(sysutil::DeleteRegTree(kLM, kKey));
  // A (enumerated first) went; B and its locked child stay, and so does the product key;
  // C comes after the failure and is not touched.
  EXPECT_FALSE(KeyExists(kLM, kKey + u"\\A"));
  EXPECT_TRUE(KeyExists(kLM, kKey + u"\\B\\Locked"));
  EXPECT_TRUE(KeyExists(kLM, kKey + u"\\C"));
  EXPECT_TRUE(KeyExists(kLM, kKey));
}

}  // namespace
