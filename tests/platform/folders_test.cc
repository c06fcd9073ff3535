/*
 * Checks the shell folder and temp path calls against the machine description in three cases: the
 * default layout on C:, a description that nulls one folder and moves temp to another drive, and
 * relative temp values. The MachineTest fixture supplies HostPath, WriteMachine and machine_dir,
 * which tie the Windows paths to host folders.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/folders.h"
#include "platform/text.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/seven_zip_archives.h"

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
  // A buffer of 3 is too short for the path, so the call returns the size it needs counting the
  // terminating null: n, the length without it, plus 1.
  EXPECT_EQ(win::GetTempPathW(3, buf), n + 1);
}

TEST_F(FoldersTest, NullFolderFailsAndOthersFollowTheDescription) {
  // appdata set to null must make that folder fail. temp moves to D:\T, and the drives entry
  // declares D so the description names that drive.
  WriteMachine(R"({"user_name": "李", "folders": {"appdata": null, "temp": "D:\\T"},
                   "drives": {"D": {}}})");
  char16_t buf[win::MAX_PATH];
  EXPECT_EQ(win::SHGetFolderPathW(nullptr, win::CSIDL_APPDATA, nullptr, 0, buf), win::E_FAIL);
  // A failed lookup still leaves an empty string in the buffer rather than stale text from the
  // earlier call.
  EXPECT_EQ(buf[0], u'\0');
  EXPECT_EQ(win::SHGetFolderPathW(nullptr, win::CSIDL_DESKTOPDIRECTORY, nullptr, 0, buf), win::S_OK);
  // The desktop path is built from user_name, so the non-ASCII name appears in the wide path
  // unchanged.
  EXPECT_EQ(std::u16string(buf), u"C:\\Users\\\u674e\\Desktop");
  char narrow[win::MAX_PATH];
  ASSERT_EQ(win::SHGetFolderPathA(nullptr, win::CSIDL_DESKTOPDIRECTORY, nullptr, 0, narrow), win::S_OK);
  EXPECT_STREQ(narrow, "C:\\Users\\\xc0\xee\\Desktop");  // GBK
  win::DWORD n = win::GetTempPathW(win::MAX_PATH, buf);
  EXPECT_EQ(std::u16string(buf, n), u"D:\\T\\");
}

// A relative temporary folder names no folder of the machine: it comes back as written and
// asking for it makes nothing, neither where the process stands nor on its drive.
TEST_F(FoldersTest, RelativeTempFolderIsGivenAsWrittenAndMakesNothing) {
  namespace fs = std::filesystem;
  // Saved so each row can go back after changing into C:\start\here for the call.
  const fs::path started_in = fs::current_path();
  ASSERT_TRUE(fs::create_directories(HostPath(u"C:\\start\\here")));
  struct Row {
    const char* temp;       // machine.json's folders.temp
    const char16_t* given;  // what GetTempPathW gives
  };
  // A plain relative name, one relative to the parent, one rooted without a drive, and one
  // relative to a drive: each is given back with one backslash appended.
  const Row rows[] = {{R"("Temp")", u"Temp\\"},
                      {R"("..\\Temp")", u"..\\Temp\\"},
                      {R"("\\Temp")", u"\\Temp\\"},
                      {R"("C:Temp")", u"C:Temp\\"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.temp);
    WriteMachine(std::string(R"({"folders": {"temp": )") + row.temp + "}}");
    // The whole drives tree is taken before the call, so any folder the call makes, where the
    // process stands or elsewhere, shows as a difference.
    const auto before = korvane::testing::SnapshotTree(machine_dir() + "/drives");
    fs::current_path(HostPath(u"C:\\start\\here"));
    char16_t buf[win::MAX_PATH];
    const win::DWORD n = win::GetTempPathW(win::MAX_PATH, buf);
    // Restored before any check, so later rows and tests start from the same working folder.
    fs::current_path(started_in);
    EXPECT_EQ(std::u16string(buf, n), row.given);
    EXPECT_EQ(korvane::testing::TreeDifferences(before, korvane::testing::SnapshotTree(machine_dir() + "/drives")),
              std::vector<std::string>{});
  }
}

}  // namespace
