// Named shared memory sections: lifetime by open handles and views, zero when new, names
// kept inside the machine folder. Cross-process sharing is exercised by the device
// identifier's tests, which run several processes on one section.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/section.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::MachineTest;

class SectionTest : public MachineTest {
 protected:
  // Creates a page-backed, read-write section of `size` bytes, since the file handle is
  // INVALID_HANDLE_VALUE. Last error is set to 12345 first, so a later check for ERROR_SUCCESS
  // shows that CreateFileMappingW wrote that code itself and did not leave an earlier one in
  // place.
  win::HANDLE Create(std::u16string_view name, win::DWORD size = 32) {
    win::SetLastError(12345);
    return win::CreateFileMappingW(win::INVALID_HANDLE_VALUE, nullptr, win::PAGE_READWRITE, 0, size, name);
  }
};

TEST_F(SectionTest, ExistsWhileAHandleOrViewIsOpenAndStartsZeroWhenNew) {
  win::HANDLE first = Create(u"Local\\block");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  auto* view = static_cast<unsigned char*>(win::MapViewOfFile(first, win::FILE_MAP_ALL_ACCESS, 0, 0, 32));
  ASSERT_NE(view, nullptr);
  // A new section must read as all zero bytes before anything is written to it.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(view[i], 0);
  std::memset(view, 0x5A, 32);

  // Creating again under the same name opens the existing section. ERROR_ALREADY_EXISTS tells this
  // apart from a new section, and the bytes seen must be the 0x5A written through the first view.
  win::HANDLE second = Create(u"Local\\block");
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  // A length of 0 maps the whole section, so other[31] is the last of its 32 bytes.
  auto* other = static_cast<unsigned char*>(win::MapViewOfFile(second, win::FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other[31], 0x5A);
  other[0] = 0x11;
  EXPECT_EQ(view[0], 0x11) << "two views of one section share their bytes";

  // Handles closed, one view left: the section lives on.
  win::CloseHandle(first);
  win::CloseHandle(second);
  EXPECT_TRUE(win::UnmapViewOfFile(other));
  // Both handles are closed and one of the two views is unmapped. The remaining view alone keeps
  // the section under its name, so creating again still reports ERROR_ALREADY_EXISTS.
  win::HANDLE third = Create(u"Local\\block");
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  win::CloseHandle(third);

  // Last view gone: the next creation is a new, zeroed section.
  EXPECT_TRUE(win::UnmapViewOfFile(view));
  // With no handle or view left, the name is free. Success here and a zero at byte 31, which held
  // 0x5A before, show that the old content is gone.
  win::HANDLE fresh = Create(u"Local\\block");
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  auto* again = static_cast<unsigned char*>(win::MapViewOfFile(fresh, win::FILE_MAP_ALL_ACCESS, 0, 0, 32));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[31], 0);
  win::UnmapViewOfFile(again);
  win::CloseHandle(fresh);
}

// Each case changes one argument of an otherwise valid call: a null file handle, the protection
// value 0x02, a zero size, an empty name or a 261-character name. Each must return null and set
// the listed error.
TEST_F(SectionTest, RefusedArguments) {
  struct Case {
    win::HANDLE file;
    win::DWORD protect, size;
    std::u16string name;
    win::DWORD error;
  } cases[] = {
      {nullptr, win::PAGE_READWRITE, 32, u"a", win::ERROR_INVALID_PARAMETER},
      {win::INVALID_HANDLE_VALUE, 0x02, 32, u"a", win::ERROR_INVALID_PARAMETER},
      {win::INVALID_HANDLE_VALUE, win::PAGE_READWRITE, 0, u"a", win::ERROR_INVALID_PARAMETER},
      {win::INVALID_HANDLE_VALUE, win::PAGE_READWRITE, 32, u"", win::ERROR_INVALID_NAME},
      {win::INVALID_HANDLE_VALUE, win::PAGE_READWRITE, 32, std::u16string(261, u'n'), win::ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(win::CreateFileMappingW(c.file, nullptr, c.protect, 0, c.size, c.name), nullptr);
    EXPECT_EQ(win::GetLastError(), c.error);
  }
  win::HANDLE h = Create(u"small", 16);
  // A 16-byte section cannot be mapped for 17 bytes.
  EXPECT_EQ(win::MapViewOfFile(h, win::FILE_MAP_ALL_ACCESS, 0, 0, 17), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  // An offset of 4 is refused even though offset plus length, 8, stays within the 16 bytes.
  EXPECT_EQ(win::MapViewOfFile(h, win::FILE_MAP_ALL_ACCESS, 0, 4, 4), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(win::MapViewOfFile(nullptr, win::FILE_MAP_ALL_ACCESS, 0, 0, 0), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  int not_a_view = 0;
  // An address that MapViewOfFile never returned cannot be unmapped.
  EXPECT_FALSE(win::UnmapViewOfFile(&not_a_view));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_ADDRESS);
  win::CloseHandle(h);
}

TEST_F(SectionTest, NamesThatLookLikePathsStayInsideTheObjectsFolder) {
  // Every name must still create a section, including names with parent-folder steps, a Global
  // prefix, "." and "..".
  for (const char16_t* name : {u"..\\..\\escape", u"../../escape", u"Global\\x", u".", u".."}) {
    win::HANDLE h = Create(name);
    ASSERT_NE(h, nullptr);
    win::CloseHandle(h);
  }
  EXPECT_FALSE(fs::exists(machine_dir() + "/escape"));
  EXPECT_FALSE(fs::exists(machine_dir() + "/objects/escape"));
  // Every regular file under the machine folder except machine.json must sit directly in
  // objects/section. Any name that reached another folder shows up here with its path.
  for (const auto& entry : fs::recursive_directory_iterator(machine_dir())) {
    if (entry.is_regular_file() && entry.path().filename() != "machine.json") {
      EXPECT_EQ(entry.path().parent_path(), fs::path(machine_dir() + "/objects/section")) << entry.path();
    }
  }
}

}  // namespace
