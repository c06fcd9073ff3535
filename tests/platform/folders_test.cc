#include <gtest/gtest.h>

#include <filesystem>

#include "platform/folders.h"
#include "platform/text.h"
#include "tests/support/machine_fixture.h"

namespace {

class FoldersTest : public korvane::testing::MachineTest {};

TEST_F(FoldersTest, DefaultProfileFoldersExistOnC) {
  char16_t buf[win::MAX_PATH];
  ASSERT_EQ(win::SHGetFolderPathW(nullptr, win::CSIDL_APPDATA, nullptr, 0, buf), win::S_OK);
  EXPECT_EQ(std::u16string(buf), u"C:\\Users\\korvane\\AppData\\Roaming");
  EXPECT_TRUE(std::filesystem::is_directory(HostPath(buf)));
  ASSERT_EQ(win::SHGetFolderPathW(nullptr, win::CSIDL_PROGRAM_FILES, nullptr, 0, buf), win::S_OK);
  EXPECT_EQ(std::u16string(buf), u"C:\\Program Files");
  win::DWORD n = win::GetTempPathW(win::MAX_PATH, buf);
  EXPECT_EQ(std::u16string(buf, n), u"C:\\Users\\korvane\\AppData\\Local\\Temp\\");
  EXPECT_EQ(win::GetTempPathW(3, buf), n + 1);
}

TEST_F(FoldersTest, NullFolderFailsAndOthersFollowTheDescription) {
  WriteMachine(R"({"user_name": "李", "folders": {"appdata": null, "temp": "D:\\T"},
                   "drives": {"D": {}}})");
  char16_t buf[win::MAX_PATH];
  EXPECT_EQ(win::SHGetFolderPathW(nullptr, win::CSIDL_APPDATA, nullptr, 0, buf), win::E_FAIL);
  EXPECT_EQ(buf[0], u'\0');
  EXPECT_EQ(win::SHGetFolderPathW(nullptr, win::CSIDL_DESKTOPDIRECTORY, nullptr, 0, buf), win::S_OK);
  EXPECT_EQ(std::u16string(buf), u"C:\\Users\\\u674e\\Desktop");
  char narrow[win::MAX_PATH];
  ASSERT_EQ(win::SHGetFolderPathA(nullptr, win::CSIDL_DESKTOPDIRECTORY, nullptr, 0, narrow), win::S_OK);
  EXPECT_STREQ(narrow, "C:\\Users\\\xc0\xee\\Desktop");  // GBK
  win::DWORD n = win::GetTempPathW(win::MAX_PATH, buf);
  EXPECT_EQ(std::u16string(buf, n), u"D:\\T\\");
}

}  // namespace
