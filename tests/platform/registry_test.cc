// The registry API on a real store: value types and sizes, buffers, case, rights, deleted
// keys, the deny list, and several processes writing at once (the binary re-runs itself).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/internal/machine_test_helper.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"
#include "tests/support/run_tests.h"
#include "tests/support/small_disk.h"

namespace {

// main sets this variable in the parent before any test runs, so copies of the binary started
// during a test can see it; main takes the child path only when it is set and the single argument
// begins with "child".
constexpr char kChildEnv[] = "KORVANE_REGISTRY_TEST_CHILD";
// Five writers use this count: three child processes and two threads. The shared-write test
// therefore expects 5 × 150 = 750 values under one key.
constexpr int kValuesPerWriter = 150;

// Turns UTF-16 units into raw bytes, two per unit in memory order, adding no terminator unless the
// view already holds one. For example, u"abc" becomes 6 bytes and u"abc" with its NUL, 8.
std::string Bytes(std::u16string_view text) {
  // The byte count is the unit count times two because each char16_t takes two bytes.
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// Writes kValuesPerWriter values named "<prefix><i>", each in its own open-set-close round,
// the way setup programs and the installer interleave.
bool WriteMany(const std::string& prefix) {
  // Each round opens and closes its own handle, so writes from other threads and processes can
  // land between any two rounds.
  for (int i = 0; i < kValuesPerWriter; ++i) {
    win::HKEY key = nullptr;
    if (win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared", 0, nullptr, 0,
                             win::KEY_WRITE, nullptr, &key, nullptr) != 0) {
      // The first failed create ends the writer with false. A child turns this into exit code 1,
      // and a thread into a false ok flag.
      return false;
    }
    std::u16string name = platform::Utf8ToUtf16(prefix + std::to_string(i));
    // The data is the name's own UTF-16 bytes; "child0-7" gives 16 bytes. A reader can then check
    // that a value holds its own data without knowing which writer made it.
    std::string data = Bytes(name);
    win::LSTATUS rc = win::RegSetValueExW(key, name.c_str(), 0, win::REG_BINARY,
                                          reinterpret_cast<const win::BYTE*>(data.data()),
                                          static_cast<win::DWORD>(data.size()));
    // The key is closed before rc is checked, so the handle is released even when the set failed.
    win::RegCloseKey(key);
    if (rc != 0) return false;
  }
  return true;
}

class RegistryTest : public korvane::testing::MachineTest {
 protected:
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
  // void. The default access is KEY_ALL_ACCESS.
  win::HKEY Create(win::HKEY root, const std::u16string& sub, win::REGSAM sam = win::KEY_ALL_ACCESS) {
    win::HKEY key = nullptr;
    EXPECT_EQ(win::RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, sam, nullptr, &key, nullptr), 0u);
    return key;
  }
  // The size comes from data.size(), so embedded NULs and an empty string pass through unchanged.
  // A literal such as "x" becomes a one-byte string with no terminator.
  win::LSTATUS Set(win::HKEY key, const char16_t* name, win::DWORD type, const std::string& data) {
    return win::RegSetValueExW(key, name, 0, type, reinterpret_cast<const win::BYTE*>(data.data()),
                               static_cast<win::DWORD>(data.size()));
  }
  // The value's type and bytes, read with an exactly sized buffer.
  win::LSTATUS Get(win::HKEY key, const char16_t* name, win::DWORD& type, std::string& data) {
    // The first call passes a null buffer only to learn the value's size in bytes.
    win::DWORD size = 0;
    win::LSTATUS rc = win::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
    if (rc != 0) return rc;
    // The buffer is sized exactly to that count, so the second call fills it with no slack. Its
    // status is the helper's result.
    data.assign(size, '\0');
    return win::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<win::BYTE*>(data.data()),
                                 &size);
  }
  // Always opens below HKEY_LOCAL_MACHINE, whichever hive the test used to create the key.
  win::LSTATUS Open(const std::u16string& sub, win::REGSAM sam, win::HKEY& key) {
    return win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, sub.c_str(), 0, sam, &key);
  }
};

TEST_F(RegistryTest, ValuesKeepTheirTypeAndExactBytes) {
  win::HKEY key = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane");
  struct Case {
    const char16_t* name;
    win::DWORD type;
    std::string data;
  } cases[] = {
      {u"Sz", win::REG_SZ, Bytes(std::u16string(u"C:\\Program Files", 17))},
      {u"SzNoTerminator", win::REG_SZ, Bytes(u"abc")},
      {u"SzOdd", win::REG_SZ, std::string("a\0b", 3)},
      {u"Expand", win::REG_EXPAND_SZ, Bytes(std::u16string(u"%TEMP%\\x", 9))},
      {u"Dword", win::REG_DWORD, std::string("\xD1\x07\0\0", 4)},
      {u"Qword", win::REG_QWORD, std::string("\xD1\x07\0\0\0\0\0\x80", 8)},
      {u"Binary", win::REG_BINARY, std::string("\0\xFF\0", 3)},
      {u"Multi", win::REG_MULTI_SZ, Bytes(std::u16string(u"a\0bc\0\0", 6))},
      {u"Empty", win::REG_SZ, std::string()},
      {u"", win::REG_SZ, Bytes(std::u16string(u"default", 8))},
  };
  // Every value is written before any is read, so each read also shows the ten values living side
  // by side in one key.
  for (const auto& c : cases) ASSERT_EQ(Set(key, c.name, c.type, c.data), 0u);
  for (const auto& c : cases) {
    // Labels failures with the value's name; the default value's label is empty.
    SCOPED_TRACE(platform::Utf16ToUtf8(c.name));
    win::DWORD type = 0;
    std::string data;
    ASSERT_EQ(Get(key, c.name, type, data), 0u);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(data, c.data);
  }
  // A null name is the default value too.
  win::DWORD type = 0;
  std::string data;
  // A null name reads the same default value that was written under the empty name (cases[9]).
  ASSERT_EQ(Get(key, nullptr, type, data), 0u);
  EXPECT_EQ(data, cases[9].data);
  // Setting again replaces type and bytes.
  ASSERT_EQ(Set(key, u"Sz", win::REG_DWORD, std::string("\1\0\0\0", 4)), 0u);
  // The read uses "sz" in lower case. It still finds "Sz", now holding a DWORD, because value
  // names compare without case.
  ASSERT_EQ(Get(key, u"sz", type, data), 0u);
  EXPECT_EQ(type, win::REG_DWORD);
  EXPECT_EQ(data, std::string("\1\0\0\0", 4));
  // A null data pointer with a nonzero size is refused with ERROR_NOACCESS rather than read from.
  EXPECT_EQ(win::RegSetValueExW(key, u"x", 0, win::REG_BINARY, nullptr, 4), win::ERROR_NOACCESS);
  win::RegCloseKey(key);
}

// 259 characters plus NUL make 260 UTF-16 units, or 520 bytes, which exactly fills the buffer.
// "Over" needs 261 × 2 = 522 bytes, so it gets ERROR_MORE_DATA with size set to 522. A missing
// value leaves size at 520.
TEST_F(RegistryTest, QueryBufferOf520BytesFitsExactlyAndOneMoreIsMoreData) {
  win::HKEY key = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\K");
  std::u16string fits(259, u'a');
  fits.push_back(u'\0');
  std::u16string over(260, u'b');
  over.push_back(u'\0');
  ASSERT_EQ(Set(key, u"Fits", win::REG_SZ, Bytes(fits)), 0u);
  ASSERT_EQ(Set(key, u"Over", win::REG_SZ, Bytes(over)), 0u);
  struct Case {
    const char16_t* name;
    win::LSTATUS code;
    win::DWORD size;
  } cases[] = {{u"Fits", 0, 520}, {u"Over", win::ERROR_MORE_DATA, 522},
               {u"Missing", win::ERROR_FILE_NOT_FOUND, 520}};
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.name));
    // The buffer and size are reset each round, because every query rewrites size.
    win::BYTE buf[520] = {};
    win::DWORD size = sizeof(buf), type = 0;
    EXPECT_EQ(win::RegQueryValueExW(key, c.name, nullptr, &type, buf, &size), c.code);
    EXPECT_EQ(size, c.size);
  }
  win::RegCloseKey(key);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCreatedCase) {
  win::HKEY key = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Größe\\Привет");
  ASSERT_EQ(Set(key, u"ChannelId", win::REG_DWORD, std::string("\1\0\0\0", 4)), 0u);
  win::RegCloseKey(key);
  // The spellings differ only in case; ß stays ß in both, while ö and the Cyrillic letters change
  // case.
  const std::u16string spellings[] = {u"software\\MIROVEX\\größe\\привет", u"SOFTWARE\\mirovex\\GRÖßE\\ПРИВЕТ"};
  for (const auto& spelling : spellings) {
    SCOPED_TRACE(platform::Utf16ToUtf8(spelling));
    win::HKEY k = nullptr;
    ASSERT_EQ(Open(spelling, win::KEY_READ, k), 0u);
    win::DWORD type = 0;
    std::string data;
    // The value name is matched without case as well.
    EXPECT_EQ(Get(k, u"CHANNELID", type, data), 0u);
    win::RegCloseKey(k);
  }
  // Creating under another spelling opens the existing key.
  win::HKEY again = nullptr;
  win::DWORD disposition = 0;
  // Creating an existing path under another case opens it and reports REG_OPENED_EXISTING_KEY
  // instead of making a second key.
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\MIROVEX", 0, nullptr, 0,
                                 win::KEY_READ, nullptr, &again, &disposition), 0u);
  EXPECT_EQ(disposition, win::REG_OPENED_EXISTING_KEY);
  char16_t name[32];
  win::DWORD length = 32;
  // The subkey enumerates in the spelling it was created with, "Größe", not in either later
  // spelling. The returned length counts characters without the NUL (5 here).
  ASSERT_EQ(win::RegEnumKeyExW(again, 0, name, &length, nullptr, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(std::u16string(name, length), u"Größe");
  win::RegCloseKey(again);
}

TEST_F(RegistryTest, CreateMakesEveryMissingKeyAndReportsDisposition) {
  win::HKEY key = nullptr;
  win::DWORD disposition = 0;
  // A trailing separator is accepted, and all three missing levels are created in one call,
  // reported as new.
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_CLASSES_ROOT, u"Korvane\\shell\\open\\", 0, nullptr, 0,
                                 win::KEY_READ, nullptr, &key, &disposition), 0u);
  EXPECT_EQ(disposition, win::REG_CREATED_NEW_KEY);
  win::RegCloseKey(key);
  // A prefix of the path created above now exists, so create only opens it.
  ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_CLASSES_ROOT, u"Korvane\\shell", 0, nullptr, 0,
                                 win::KEY_READ, nullptr, &key, &disposition), 0u);
  EXPECT_EQ(disposition, win::REG_OPENED_EXISTING_KEY);
  win::RegCloseKey(key);
  // The hives are apart: HKCR\Korvane is not HKLM\Korvane.
  EXPECT_EQ(Open(u"Korvane", win::KEY_READ, key), win::ERROR_FILE_NOT_FOUND);
  // An empty subkey opens the key itself; a leading separator is refused.
  EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_CLASSES_ROOT, u"", 0, win::KEY_READ, &key), 0u);
  win::RegCloseKey(key);
  EXPECT_EQ(win::RegOpenKeyExW(win::HKEY_CLASSES_ROOT, u"\\Korvane", 0, win::KEY_READ, &key),
            win::ERROR_BAD_PATHNAME);
  // A refused open leaves the output handle null.
  EXPECT_EQ(key, nullptr);
}

TEST_F(RegistryTest, DeleteKeyRefusesKeysWithSubkeysAndRoots) {
  win::RegCloseKey(Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\A\\B"));
  struct Case {
    win::HKEY root;
    const char16_t* sub;
    win::LSTATUS code;
  } cases[] = {
      {win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\A", win::ERROR_ACCESS_DENIED},
      {win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Missing", win::ERROR_FILE_NOT_FOUND},
      {win::HKEY_LOCAL_MACHINE, u"", win::ERROR_ACCESS_DENIED},
      {win::HKEY_LOCAL_MACHINE, u"software\\a\\b", 0},
      {win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\A\\B", win::ERROR_FILE_NOT_FOUND},
      {win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\A", 0},
  };
  // The rows run in order and depend on each other. A is refused while B is under it; the empty
  // subkey names the root itself and is refused. B goes by a lower-case name, a second delete of B
  // finds nothing, and then the empty A can go.
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.sub));
    EXPECT_EQ(win::RegDeleteKeyW(c.root, c.sub), c.code);
  }
}

// Subkeys are created as beta, Alpha, gamma but enumerate in name order without case: Alpha, beta,
// gamma-long-name.
TEST_F(RegistryTest, EnumKeysInNameOrderWithMoreDataAndNoMoreItems) {
  win::HKEY key = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\E");
  for (const char16_t* sub : {u"beta", u"Alpha", u"gamma-long-name"}) {
    win::RegCloseKey(Create(key, sub));
  }
  const std::u16string expected[] = {u"Alpha", u"beta", u"gamma-long-name"};
  for (win::DWORD i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    char16_t name[260];
    win::DWORD length = 260;
    ASSERT_EQ(win::RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(std::u16string(name, length), expected[i]);
  }
  char16_t small[15];
  win::DWORD length = 15;  // "gamma-long-name" needs 16 with its NUL
  EXPECT_EQ(win::RegEnumKeyExW(key, 2, small, &length, nullptr, nullptr, nullptr, nullptr),
            win::ERROR_MORE_DATA);
  // For a key name that does not fit, length is left at the caller's 15 rather than set to the
  // size needed.
  EXPECT_EQ(length, 15u);
  length = 15;
  // Index 3 is past the last of the three subkeys.
  EXPECT_EQ(win::RegEnumKeyExW(key, 3, small, &length, nullptr, nullptr, nullptr, nullptr),
            win::ERROR_NO_MORE_ITEMS);
  win::RegCloseKey(key);
}

TEST_F(RegistryTest, EnumValuesInCreationOrder) {
  win::HKEY key = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\V");
  ASSERT_EQ(Set(key, u"Zed", win::REG_BINARY, "z"), 0u);
  ASSERT_EQ(Set(key, u"Alpha", win::REG_BINARY, "aa"), 0u);
  // "zed" finds "Zed" without case. The data is replaced, but "Zed" keeps both its first place and
  // its original spelling.
  ASSERT_EQ(Set(key, u"zed", win::REG_BINARY, "zz"), 0u);  // replaces, keeps place and case
  struct Case {
    std::u16string name;
    std::string data;
  } cases[] = {{u"Zed", "zz"}, {u"Alpha", "aa"}};
  for (win::DWORD i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    char16_t name[16];
    win::DWORD length = 16, type = 0, size = 1;
    char data[4] = {};
    // A one-byte buffer is short for "zz" and "aa".
    EXPECT_EQ(win::RegEnumValueW(key, i, name, &length, nullptr, &type,
                                 reinterpret_cast<win::BYTE*>(data), &size),
              win::ERROR_MORE_DATA);
    // Unlike key names, a value's short data buffer reports the needed size, 2 bytes.
    EXPECT_EQ(size, 2u);
    // length is reset because the failed call may have rewritten it. size already holds 2 from
    // that call, which is enough for the retry.
    length = 16;
    ASSERT_EQ(win::RegEnumValueW(key, i, name, &length, nullptr, &type,
                                 reinterpret_cast<win::BYTE*>(data), &size), 0u);
    EXPECT_EQ(std::u16string(name, length), cases[i].name);
    EXPECT_EQ(std::string(data, size), cases[i].data);
  }
  char16_t name[16];
  win::DWORD length = 16;
  EXPECT_EQ(win::RegEnumValueW(key, 2, name, &length, nullptr, nullptr, nullptr, nullptr),
            win::ERROR_NO_MORE_ITEMS);
  // Deletion matches without case, so the second spelling then finds nothing.
  EXPECT_EQ(win::RegDeleteValueW(key, u"ALPHA"), 0u);
  EXPECT_EQ(win::RegDeleteValueW(key, u"Alpha"), win::ERROR_FILE_NOT_FOUND);
  win::RegCloseKey(key);
}

// Every call in the cases array runs while the array is built, in order, before any is checked.
// Creating a new subkey needs write rights on the parent, and querying or enumerating needs read
// rights.
TEST_F(RegistryTest, HandleRightsAreCheckedPerCall) {
  win::RegCloseKey(Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\R\\Existing"));
  win::HKEY read = nullptr, write = nullptr, sub = nullptr;
  ASSERT_EQ(Open(u"SOFTWARE\\R", win::KEY_READ, read), 0u);
  ASSERT_EQ(Open(u"SOFTWARE\\R", win::KEY_WRITE, write), 0u);
  char16_t name[16];
  win::DWORD length = 16, size = 0;
  struct Case {
    const char* what;
    win::LSTATUS code;
  } cases[] = {
      {"set through KEY_READ", Set(read, u"v", win::REG_BINARY, "x")},
      {"delete value through KEY_READ", win::RegDeleteValueW(read, u"v")},
      {"create new subkey through KEY_READ",
       win::RegCreateKeyExW(read, u"New", 0, nullptr, 0, win::KEY_READ, nullptr, &sub, nullptr)},
      {"query through KEY_WRITE", win::RegQueryValueExW(write, u"v", nullptr, nullptr, nullptr, &size)},
      {"enumerate through KEY_WRITE",
       win::RegEnumKeyExW(write, 0, name, &length, nullptr, nullptr, nullptr, nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.code, win::ERROR_ACCESS_DENIED);
  }
  // Opening an existing subkey through create needs no right on the parent.
  ASSERT_EQ(win::RegCreateKeyExW(read, u"Existing", 0, nullptr, 0, win::KEY_READ, nullptr, &sub,
                                 nullptr), 0u);
  win::RegCloseKey(sub);
  // The same value set through the write handle succeeds, so the refusals above came from the
  // handle's rights and not from the key.
  EXPECT_EQ(Set(write, u"v", win::REG_BINARY, "x"), 0u);
  win::RegCloseKey(read);
  win::RegCloseKey(write);
}

// After the delete, the held handle stays bound to the removed key. The key created again under
// the same name is a different key, so every call through the old handle reports
// ERROR_KEY_DELETED, yet closing it still succeeds.
TEST_F(RegistryTest, KeyDeletedUnderAnOpenHandleStaysDeleted) {
  win::HKEY held = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\D");
  ASSERT_EQ(win::RegDeleteKeyW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\D"), 0u);
  // A new key of the same name is another key.
  win::RegCloseKey(Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\D"));
  char16_t name[16];
  win::DWORD length = 16, size = 0;
  win::HKEY sub = nullptr;
  struct Case {
    const char* what;
    win::LSTATUS code;
  } cases[] = {
      {"query", win::RegQueryValueExW(held, u"v", nullptr, nullptr, nullptr, &size)},
      {"set", Set(held, u"v", win::REG_BINARY, "x")},
      {"enumerate", win::RegEnumKeyExW(held, 0, name, &length, nullptr, nullptr, nullptr, nullptr)},
      {"open below", win::RegOpenKeyExW(held, u"x", 0, win::KEY_READ, &sub)},
      {"create below", win::RegCreateKeyExW(held, u"x", 0, nullptr, 0, win::KEY_READ, nullptr, &sub, nullptr)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.code, win::ERROR_KEY_DELETED);
  }
  EXPECT_EQ(win::RegCloseKey(held), 0u);
}

TEST_F(RegistryTest, ClosedAndUnknownHandlesAreInvalid) {
  win::HKEY key = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\H");
  ASSERT_EQ(win::RegCloseKey(key), 0u);
  // A handle is invalid once closed, so a second close is refused like a null handle.
  EXPECT_EQ(win::RegCloseKey(key), win::ERROR_INVALID_HANDLE);
  EXPECT_EQ(win::RegCloseKey(nullptr), win::ERROR_INVALID_HANDLE);
  win::DWORD size = 0;
  EXPECT_EQ(win::RegQueryValueExW(nullptr, u"v", nullptr, nullptr, nullptr, &size),
            win::ERROR_INVALID_HANDLE);
  // Closing a predefined root is a no-op.
  EXPECT_EQ(win::RegCloseKey(win::HKEY_LOCAL_MACHINE), 0u);
}

TEST_F(RegistryTest, DenyListRefusesWritesBelowTheKeyButAllowsReads) {
  win::HKEY key = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane\\Sub");
  ASSERT_EQ(Set(key, u"Version", win::REG_SZ, Bytes(std::u16string(u"1.0", 4))), 0u);
  win::RegCloseKey(key);
  // The deny list names one key under HKLM and one under HKCR. Later calls must match these
  // without case, since the read open below uses lower case.
  WriteMachine(R"({"registry": {"deny": ["HKLM\\SOFTWARE\\Mirovex\\Korvane", "HKCR\\Korvane"]}})");

  win::HKEY read = nullptr, out = nullptr;
  // Reads below a denied key are still allowed, even under another case.
  ASSERT_EQ(Open(u"software\\mirovex\\korvane\\sub", win::KEY_READ, read), 0u);
  win::DWORD type = 0;
  std::string data;
  EXPECT_EQ(Get(read, u"Version", type, data), 0u);
  struct Case {
    const char* what;
    win::LSTATUS code;
  } cases[] = {
      {"open for writing", Open(u"SOFTWARE\\Mirovex\\Korvane", win::KEY_WRITE, out)},
      {"open below for writing", Open(u"SOFTWARE\\Mirovex\\Korvane\\Sub", win::KEY_SET_VALUE, out)},
      {"create new below", win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane\\New",
                                                0, nullptr, 0, win::KEY_READ, nullptr, &out, nullptr)},
      {"create existing for writing",
       win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane", 0, nullptr, 0,
                            win::KEY_WRITE, nullptr, &out, nullptr)},
      {"create in another hive", win::RegCreateKeyExW(win::HKEY_CLASSES_ROOT, u"Korvane", 0, nullptr, 0,
                                                      win::KEY_READ, nullptr, &out, nullptr)},
      {"delete", win::RegDeleteKeyW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane\\Sub")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.code, win::ERROR_ACCESS_DENIED);
  }
  // Missing keys stay missing; the parent stays writable.
  EXPECT_EQ(win::RegDeleteKeyW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane\\Nope"),
            win::ERROR_FILE_NOT_FOUND);
  // The denied key's parent is not on the list, so it can still be opened for writing and written.
  win::HKEY parent = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex", win::KEY_WRITE);
  EXPECT_EQ(Set(parent, u"Other", win::REG_BINARY, "x"), 0u);
  win::RegCloseKey(parent);
  win::RegCloseKey(read);
}

TEST_F(RegistryTest, DeniedValueRefusesOnlyThatValueOfThatKey) {
  win::HKEY key = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane\\Sub");
  // Sub is created before the rule and deleted at the end. This shows that a denied value does not
  // stop a key below its key from being deleted.
  win::RegCloseKey(key);
  WriteMachine(R"({"registry": {"deny_values": [{"key": "HKLM\\SOFTWARE\\Mirovex\\Korvane", "name": "Version"}]}})");
  key = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane");
  win::HKEY sub = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane\\Sub");
  // The denied name is refused for setting and deleting under any case, but only on the key named
  // in the rule. Another name on that key, and the same name on Sub, go through.
  EXPECT_EQ(Set(key, u"version", win::REG_SZ, "x"), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(win::RegDeleteValueW(key, u"VERSION"), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(Set(key, u"ChannelId", win::REG_QWORD, std::string(8, '\0')), 0u);
  EXPECT_EQ(Set(sub, u"Version", win::REG_SZ, "x"), 0u);
  win::RegCloseKey(sub);
  win::RegCloseKey(key);
  EXPECT_EQ(win::RegDeleteKeyW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane\\Sub"), 0u);
}

TEST_F(RegistryTest, NarrowCallsConvertNamesAndStringsToTheAnsiCodePage) {
  // With the ANSI code page set, the narrow A calls convert key names, value names and REG_SZ data
  // between that code page and the UTF-16 the wide calls stored.
  WriteMachine(R"({"ansi_code_page": 936})");
  win::HKEY key = Create(win::HKEY_LOCAL_MACHINE, u"SYSTEM\\网络");
  ASSERT_EQ(Set(key, u"PnpInstanceID", win::REG_SZ, Bytes(std::u16string(u"PCI\\中", 6))), 0u);
  ASSERT_EQ(Set(key, u"MediaSubType", win::REG_DWORD, std::string("\1\0\0\0", 4)), 0u);
  win::RegCloseKey(key);
  win::HKEY narrow = nullptr;
  // The open succeeds only if these narrow bytes convert to the wide key name created above.
  ASSERT_EQ(win::RegOpenKeyExA(win::HKEY_LOCAL_MACHINE, "SYSTEM\\\xCD\xF8\xC2\xE7", 0, win::KEY_READ,
                               &narrow), 0u);
  char text[8] = {};
  win::DWORD type = 0, size = 4;
  // A 4-byte buffer is too short. The size reported is the converted narrow length, not the 12
  // bytes stored wide.
  EXPECT_EQ(win::RegQueryValueExA(narrow, "PnpInstanceID", nullptr, &type,
                                  reinterpret_cast<win::BYTE*>(text), &size),
            win::ERROR_MORE_DATA);
  EXPECT_EQ(size, 7u);  // "PCI\" + two GBK bytes + NUL
  ASSERT_EQ(win::RegQueryValueExA(narrow, "PnpInstanceID", nullptr, &type,
                                  reinterpret_cast<win::BYTE*>(text), &size), 0u);
  EXPECT_EQ(std::string(text, size), std::string("PCI\\\xD6\xD0\0", 7));
  win::DWORD dword = 0;
  size = 4;
  // A DWORD is not converted: its 4 bytes read back as written.
  ASSERT_EQ(win::RegQueryValueExA(narrow, "MediaSubType", nullptr, &type,
                                  reinterpret_cast<win::BYTE*>(&dword), &size), 0u);
  EXPECT_EQ(type, win::REG_DWORD);
  EXPECT_EQ(dword, 1u);
  win::RegCloseKey(narrow);
}

TEST_F(RegistryTest, ThreeProcessesAndTwoThreadsWriteAtOnceWithoutLosingAValue) {
  // The installer holds a handle to the key all along, as it does while setup programs run.
  win::HKEY held = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Shared");
  std::vector<std::thread> children;
  // Each slot starts at -1, so a child whose exit code is never stored makes the comparison below
  // fail.
  std::vector<int> exits(3, -1);
  for (int i = 0; i < 3; ++i) {
    // Each launcher thread writes only its own element of exits, so no element is shared between
    // threads. Children get the argument "child0" to "child2".
    children.emplace_back([i, &exits] {
      exits[static_cast<size_t>(i)] =
          korvane::testing::RunProcess({korvane::testing::SelfPath(), "child" + std::to_string(i)}).exit_code;
    });
  }
  bool ok_a = false, ok_b = false;
  // Each flag is written by one thread and read only after join. The prefixes "threadA-",
  // "threadB-" and "childN-" never overlap, so all 750 names are distinct.
  std::thread a([&ok_a] { ok_a = WriteMany("threadA-"); });
  std::thread b([&ok_b] { ok_b = WriteMany("threadB-"); });
  a.join();
  b.join();
  for (auto& t : children) t.join();
  EXPECT_TRUE(ok_a);
  EXPECT_TRUE(ok_b);
  EXPECT_EQ(exits, std::vector<int>({0, 0, 0}));

  size_t count = 0;
  // The loop walks the values until ERROR_NO_MORE_ITEMS. Each value's data must equal its own
  // name's bytes, so a value holding another writer's data, or a cut-off value, fails.
  for (win::DWORD i = 0;; ++i) {
    char16_t name[64];
    win::DWORD length = 64, type = 0;
    // The longest name, "threadB-149", has 11 characters, which is 22 bytes of data, well within
    // 128 bytes and 64 characters.
    char data[128];
    win::DWORD size = sizeof(data);
    win::LSTATUS rc = win::RegEnumValueW(held, i, name, &length, nullptr, &type,
                                         reinterpret_cast<win::BYTE*>(data), &size);
    if (rc == win::ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, 0u);
    EXPECT_EQ(std::string(data, size), Bytes(std::u16string(name, length)));
    ++count;
  }
  // Every writer's 150 values must be there, 5 × 150 = 750; one lost write fails the test.
  EXPECT_EQ(count, static_cast<size_t>(5 * kValuesPerWriter));
  win::RegCloseKey(held);
}

// A write the disk refuses is a failed write, never a success: the refused value is not
// there afterwards, and every value reported written reads back whole.
TEST_F(RegistryTest, FullDiskFailsTheWriteAndKeepsWhatWasWritten) {
  const std::string disk = korvane::testing::SmallDiskFolder();
  // Without a small-disk folder, the test hands over to RerunOnSmallDisk with 2u << 20 = 2,097,152
  // bytes and returns.
  if (disk.empty()) return korvane::testing::RerunOnSmallDisk(2u << 20);
  // The machine folder, and with it the store, on the small disk.
  std::filesystem::create_directories(disk + "/machine");
  ::setenv("KORVANE_MACHINE", (disk + "/machine").c_str(), 1);
  // Reload comes after setenv, so it sees the machine folder on the small disk.
  platform::internal::MachineTestHelper::Reload();

  win::HKEY key = Create(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Full");
  // Each value is 256 KiB of one letter ('a' + i). Sixty-four of them would be 16 MiB, far above
  // the 2 MiB disk, so some set must be refused well before the loop ends.
  auto data = [](int i) { return std::string(256 * 1024, static_cast<char>('a' + i)); };
  std::u16string refused;
  win::LSTATUS rc = 0;
  int written = 0;
  // written counts successful sets. On a refusal the loop breaks, leaving written equal to the
  // refused value's index.
  for (; written < 64; ++written) {
    std::u16string name = platform::Utf8ToUtf16("value" + std::to_string(written));
    rc = Set(key, name.c_str(), win::REG_BINARY, data(written));
    if (rc != 0) {
      refused = name;
      break;
    }
  }
  // If no set was refused, rc is still 0 and refused empty, so the test fails here.
  EXPECT_EQ(rc, win::ERROR_CANTWRITE);
  EXPECT_GT(written, 0);
  win::DWORD type = 0;
  std::string read;
  // The refused value must not exist even partly.
  EXPECT_EQ(Get(key, refused.c_str(), type, read), win::ERROR_FILE_NOT_FOUND);
  for (int i = 0; i < written; ++i) {
    SCOPED_TRACE(i);
    std::u16string name = platform::Utf8ToUtf16("value" + std::to_string(i));
    ASSERT_EQ(Get(key, name.c_str(), type, read), 0u);
    // Every value reported written reads back whole, with its own letter in every byte.
    EXPECT_EQ(read, data(i));
  }
  win::RegCloseKey(key);
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode: the environment carries the machine; the argument names the writer.
  if (argc == 2 && std::getenv(kChildEnv) != nullptr && std::strncmp(argv[1], "child", 5) == 0) {
    // Child mode: the name prefix is the argument plus "-", for example "child2-". The exit code,
    // 0 or 1, is what the parent's exits vector receives.
    return WriteMany(std::string(argv[1]) + "-") ? 0 : 1;
  }
  ::setenv(kChildEnv, "1", 1);
  return korvane::testing::RunTests(argc, argv);
}
