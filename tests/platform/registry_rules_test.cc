// The registry's pure rules: name folding, subkey paths, roots, rights and buffer rules.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/internal/registry_rules.h"
#include "platform/registry_key_text.h"
#include "platform/text.h"
#include "tests/support/machine_fixture.h"

namespace {

using platform::internal::Hive;

// FoldName upper-cases Latin-1, Latin Extended, Greek, Cyrillic and fullwidth letters. Final ς
// becomes Σ, accented Greek vowels keep their accents, and ÿ becomes Ÿ. ÷, the long s and the
// dotless ı stay as they are, and CJK, digits and punctuation pass through.
TEST(RegistryRulesTest, FoldNameUpperCasesLettersBeyondAscii) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"Software\\x", u"SOFTWARE\\X"},
      {u"àéîõü ÿ ÷", u"ÀÉÎÕÜ Ÿ ÷"},
      {u"āĳłňŋžſ", u"ĀĲŁŇŊŽſ"},
      {u"ı i", u"ı I"},  // the dotless i is not folded to I
      {u"αβγς ά ώ", u"ΑΒΓΣ Ά Ώ"},
      {u"привет ёђ", u"ПРИВЕТ ЁЂ"},
      {u"ａｚ", u"ＡＺ"},
      {u"中文_1{}", u"中文_1{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.in));
    // The second check requires folding to be idempotent, so an already folded name can be stored
    // and compared again safely.
    EXPECT_EQ(platform::internal::FoldName(c.in), c.out);
    // Folding twice changes nothing.
    EXPECT_EQ(platform::internal::FoldName(c.out), c.out);
  }
}

// An empty path gives no parts, and one trailing backslash is allowed. A leading backslash, or an
// empty part between separators, gives ERROR_BAD_PATHNAME. A part of 255 characters is accepted,
// while 256 gives ERROR_INVALID_PARAMETER.
TEST(RegistryRulesTest, SplitKeyPathRejectsLeadingAndEmptyParts) {
  struct Case {
    std::u16string path;
    win::DWORD code;
    std::vector<std::u16string> parts;
  } cases[] = {
      {u"", 0, {}},
      {u"A", 0, {u"A"}},
      {u"A\\B\\C", 0, {u"A", u"B", u"C"}},
      {u"A\\B\\", 0, {u"A", u"B"}},
      {u"\\A", win::ERROR_BAD_PATHNAME, {}},
      {u"A\\\\B", win::ERROR_BAD_PATHNAME, {}},
      {u"A\\\\", win::ERROR_BAD_PATHNAME, {}},
      {std::u16string(255, u'k'), 0, {std::u16string(255, u'k')}},
      {u"A\\" + std::u16string(256, u'k'), win::ERROR_INVALID_PARAMETER, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
    auto parts = platform::internal::SplitKeyPath(c.path);
    EXPECT_EQ(parts.code(), c.code);
    // Parts are compared only on success, since a failed result holds no value.
    if (parts.ok()) { EXPECT_EQ(*parts, c.parts); }
  }
}

// HKLM, HKCR and HKCU are known in short and long forms in any case. A root alone, or with only a
// trailing backslash, gives an empty subkey. HKU and a path with no root give
// ERROR_INVALID_PARAMETER, and their hive and subkey are never compared.
TEST(RegistryRulesTest, ParseRootedKeyKnowsShortAndLongRootNames) {
  struct Case {
    std::u16string text;
    win::DWORD code;
    Hive hive;
    std::u16string sub;
  } cases[] = {
      {u"HKLM\\SOFTWARE\\Mirovex", 0, Hive::kLocalMachine, u"SOFTWARE\\Mirovex"},
      {u"hkey_local_machine\\A", 0, Hive::kLocalMachine, u"A"},
      {u"HKCR\\Korvane", 0, Hive::kClassesRoot, u"Korvane"},
      {u"HKEY_CLASSES_ROOT", 0, Hive::kClassesRoot, u""},
      {u"HKCU\\", 0, Hive::kCurrentUser, u""},
      {u"HKEY_CURRENT_USER\\X\\Y", 0, Hive::kCurrentUser, u"X\\Y"},
      {u"HKU\\X", win::ERROR_INVALID_PARAMETER, Hive::kLocalMachine, u""},
      {u"SOFTWARE\\X", win::ERROR_INVALID_PARAMETER, Hive::kLocalMachine, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    auto key = platform::internal::ParseRootedKey(c.text);
    // ASSERT stops a case with the wrong code before a failed result could be dereferenced.
    ASSERT_EQ(key.code(), c.code);
    if (!key.ok()) continue;
    EXPECT_EQ(key->hive, c.hive);
    EXPECT_EQ(key->sub_key, c.sub);
  }
}

// The public face the command line uses gives the same answers as the rules, in root keys.
TEST(RegistryKeyTextTest, ParsesRootsToRootKeysAndNamesThemBack) {
  struct Case {
    std::u16string text;
    win::DWORD code;
    win::HKEY root;
    std::u16string name, sub;
  } cases[] = {
      {u"hklm\\SOFTWARE\\X", 0, win::HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", u"SOFTWARE\\X"},
      {u"HKEY_CLASSES_ROOT\\korvane", 0, win::HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"korvane"},
      {u"HKCU", 0, win::HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", u""},
      {u"HKU\\X", win::ERROR_INVALID_PARAMETER, nullptr, u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    auto key = platform::ParseKeyText(c.text);
    ASSERT_EQ(key.code(), c.code);
    if (!key.ok()) continue;
    EXPECT_EQ(key->root, c.root);
    EXPECT_EQ(key->sub_key, c.sub);
    EXPECT_EQ(platform::RootKeyName(key->root), c.name);
  }
  EXPECT_EQ(platform::RootKeyName(nullptr), u"");
  EXPECT_EQ(platform::SubKeyParts(u"\\A").code(), win::ERROR_BAD_PATHNAME);
}

// MapAccess drops the WOW64 view flag and maps the generic rights: generic read 0x80000000 to
// KEY_READ, generic write 0x40000000 to KEY_WRITE, and generic all 0x10000000 to KEY_ALL_ACCESS.
// WantsWrite is then true for KEY_WRITE, setting values, creating subkeys, DELETE and all access.
TEST(RegistryRulesTest, GenericRightsMapToKeyRightsAndWritesAreRecognised) {
  struct Case {
    win::REGSAM sam, mapped;
    bool write;
  } cases[] = {
      {win::KEY_READ, win::KEY_READ, false},
      {win::KEY_READ | win::KEY_WOW64_64KEY, win::KEY_READ, false},
      {win::KEY_WRITE, win::KEY_WRITE, true},
      {win::KEY_QUERY_VALUE, win::KEY_QUERY_VALUE, false},
      {win::KEY_SET_VALUE, win::KEY_SET_VALUE, true},
      {win::KEY_CREATE_SUB_KEY, win::KEY_CREATE_SUB_KEY, true},
      {win::DELETE, win::DELETE, true},
      {0x80000000, win::KEY_READ, false},
      {0x40000000, win::KEY_WRITE, true},
      {0x10000000, win::KEY_ALL_ACCESS, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sam);
    EXPECT_EQ(platform::internal::MapAccess(c.sam), c.mapped);
    EXPECT_EQ(platform::internal::WantsWrite(c.mapped), c.write);
  }
}

// The entry covers its own key and every key below it in the same hive only. Its parent is not
// covered, a sibling whose name merely starts with the entry's name is not covered, and the same
// names under another hive are not covered. Parts here are written already folded.
TEST(RegistryRulesTest, DenyEntriesCoverTheKeyAndBelowOnly) {
  using platform::internal::KeyPath;
  KeyPath entry{Hive::kLocalMachine, {u"SOFTWARE", u"MIROVEX"}};
  struct Case {
    KeyPath path;
    bool denied;
  } cases[] = {
      {{Hive::kLocalMachine, {u"SOFTWARE", u"MIROVEX"}}, true},
      {{Hive::kLocalMachine, {u"SOFTWARE", u"MIROVEX", u"KORVANE"}}, true},
      {{Hive::kLocalMachine, {u"SOFTWARE"}}, false},
      {{Hive::kLocalMachine, {u"SOFTWARE", u"MIROVEXX"}}, false},
      {{Hive::kClassesRoot, {u"SOFTWARE", u"MIROVEX"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.folded.size());
    EXPECT_EQ(platform::internal::IsAtOrBelow(c.path, entry), c.denied);
  }
}

// With a 6-byte value, a size-only query succeeds and reports 6. Passing neither data nor size
// only checks existence. A buffer of 6 or more gets the copy with the size set to 6. A buffer of 5
// gets ERROR_MORE_DATA, the needed size 6 and no copy. Data without a size is
// ERROR_INVALID_PARAMETER.
TEST(RegistryRulesTest, CopyValueOutReportsSizesAndMoreData) {
  const std::string value("abcdef", 6);
  struct Case {
    const char* what;
    bool with_data;
    bool with_size;
    win::DWORD size_in;
    win::LSTATUS code;
    win::DWORD size_out;
    bool copied;
  } cases[] = {
      {"size query", false, true, 0, 0, 6, false},
      {"existence only", false, false, 0, 0, 0, false},
      {"exact fit", true, true, 6, 0, 6, true},
      {"larger buffer", true, true, 100, 0, 6, true},
      {"one short", true, true, 5, win::ERROR_MORE_DATA, 6, false},
      {"data without size", true, false, 0, win::ERROR_INVALID_PARAMETER, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    win::BYTE buf[100] = {};
    win::DWORD size = c.size_in, type = 0;
    win::LSTATUS rc = platform::internal::CopyValueOut(value, win::REG_BINARY, &type,
                                                     c.with_data ? buf : nullptr,
                                                     c.with_size ? &size : nullptr);
    EXPECT_EQ(rc, c.code);
    if (c.with_size) { EXPECT_EQ(size, c.size_out); }
    // The type is written in every case except the refused one.
    if (rc != win::ERROR_INVALID_PARAMETER) { EXPECT_EQ(type, win::REG_BINARY); }
    // buf starts zeroed, so matching its first six bytes shows whether the copy happened.
    EXPECT_EQ(std::memcmp(buf, "abcdef", 6) == 0, c.copied);
  }
}

// Lengths count characters, and "Abc" needs 4 with its terminator. A length of 4 or more copies
// and reports 3, without the terminator. A length of 3 gives ERROR_MORE_DATA and reports 3; a
// length of 0 also gives ERROR_MORE_DATA but reports 0.
TEST(RegistryRulesTest, CopyNameOutNeedsRoomForTheTerminator) {
  struct Case {
    win::DWORD length_in;
    win::LSTATUS code;
    win::DWORD length_out;
  } cases[] = {{4, 0, 3}, {10, 0, 3}, {3, win::ERROR_MORE_DATA, 3}, {0, win::ERROR_MORE_DATA, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length_in);
    char16_t buf[10];
    // Filling with 'x' makes the string comparison pass only if the terminator was written too.
    std::fill(std::begin(buf), std::end(buf), u'x');
    win::DWORD length = c.length_in;
    EXPECT_EQ(platform::internal::CopyNameOut(u"Abc", buf, &length), c.code);
    EXPECT_EQ(length, c.length_out);
    if (c.code == 0) { EXPECT_EQ(std::u16string(buf), u"Abc"); }
  }
}

// The code page comes from the machine, so this one needs its own machine folder.
class NarrowRulesTest : public korvane::testing::MachineTest {};

TEST_F(NarrowRulesTest, NarrowValueDataConvertsOnlyStrings) {
  // The machine sets code page 936. REG_SZ data, UTF-16 bytes ending in a terminator, becomes
  // narrow bytes with a one-byte terminator: six bytes in, five out. REG_DWORD data passes byte
  // for byte.
  WriteMachine(R"({"ansi_code_page": 936})");
  // The six bytes are the literal's two UTF-16 characters and its terminator, taken as raw value
  // data.
  std::string sz(reinterpret_cast<const char*>(u"中文"), 6);  // with the terminator
  EXPECT_EQ(platform::internal::NarrowValueData(win::REG_SZ, sz), std::string("\xD6\xD0\xCE\xC4\0", 5));
  EXPECT_EQ(platform::internal::NarrowValueData(win::REG_DWORD, std::string("\x01\x02\x03\x04")),
            "\x01\x02\x03\x04");
  // An odd trailing byte cannot be a character and is dropped.
  EXPECT_EQ(platform::internal::NarrowValueData(win::REG_SZ, std::string("A\0B", 3)), "A");
}

}  // namespace
