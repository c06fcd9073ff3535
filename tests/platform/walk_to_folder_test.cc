// The installer's own walk to a folder (platform::WalkToFolder) and the files it opens in the
// folder reached (platform::CreateOwnFileIn), in a process that does not refuse links (a
// Windows without the redirection trust policy): no link on the way is passed, nothing is
// made where one leads, and a folder swapped for a link after the walk changes nothing of
// where a file is opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/mitigation.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/name_flipper.h"
#include "tests/support/seven_zip_archives.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::SnapshotTree;
using korvane::testing::TreeDifferences;

constexpr win::DWORD kReadWrite = win::GENERIC_READ | win::GENERIC_WRITE;
constexpr win::DWORD kShareAll = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;

class WalkToFolderTest : public korvane::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_FALSE(platform::internal::RedirectionTrustEnforced());
    outside_ = HostPath(u"C:\\outside");
    WriteFile(outside_ + "/keep.txt", "outside");
  }
  std::string outside_;
};

TEST_F(WalkToFolderTest, NoLinkOnTheWayOrInThePlaceIsPassedAndNothingIsMadeBehindOne) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    win::DWORD disposition;
    win::DWORD code;  // 0: the folder opens
  };
  const Case cases[] = {
      {"an existing folder", [&] { fs::create_directories(HostPath(u"C:\\a\\b\\c")); },
       win::OPEN_EXISTING, 0},
      {"missing, and made", [] {}, win::OPEN_ALWAYS, 0},
      {"missing", [] {}, win::OPEN_EXISTING, win::ERROR_PATH_NOT_FOUND},
      {"a link in its place",
       [&] {
         fs::create_directories(HostPath(u"C:\\a\\b"));
         fs::create_directory_symlink(outside_, HostPath(u"C:\\a\\b\\c"));
       },
       win::OPEN_ALWAYS, win::ERROR_UNTRUSTED_MOUNT_POINT},
      {"a link on the way",
       [&] {
         fs::create_directories(HostPath(u"C:\\a"));
         fs::create_directory_symlink(outside_, HostPath(u"C:\\a\\b"));
       },
       win::OPEN_ALWAYS, win::ERROR_UNTRUSTED_MOUNT_POINT},
      {"a dangling link on the way",
       [&] {
         fs::create_directories(HostPath(u"C:\\a"));
         fs::create_directory_symlink(outside_ + "/b", HostPath(u"C:\\a\\b"));
       },
       win::OPEN_ALWAYS, win::ERROR_UNTRUSTED_MOUNT_POINT},
      {"a file on the way", [&] { WriteFile(HostPath(u"C:\\a\\b"), "a file"); },
       win::OPEN_ALWAYS, win::ERROR_PATH_NOT_FOUND},
      {"a file in its place", [&] { WriteFile(HostPath(u"C:\\a\\b\\c"), "a file"); },
       win::OPEN_EXISTING, win::ERROR_PATH_NOT_FOUND},
      {"another disposition", [] {}, win::CREATE_NEW, win::ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(HostPath(u"C:\\a"));
    c.prepare();
    const auto before = SnapshotTree(outside_);
    win::HANDLE folder = platform::WalkToFolder(u"C:\\a\\b\\c", c.disposition);
    if (c.code == 0) {
      ASSERT_NE(folder, win::INVALID_HANDLE_VALUE) << win::GetLastError();
      win::BY_HANDLE_FILE_INFORMATION info;
      ASSERT_TRUE(win::GetFileInformationByHandle(folder, &info));
      EXPECT_EQ(info.dwFileAttributes, win::FILE_ATTRIBUTE_DIRECTORY);
      struct stat st {};
      ASSERT_EQ(::lstat(HostPath(u"C:\\a\\b\\c").c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(info.nFileIndexLow, static_cast<win::DWORD>(st.st_ino));
      win::CloseHandle(folder);
    } else {
      EXPECT_EQ(folder, win::INVALID_HANDLE_VALUE);
      EXPECT_EQ(win::GetLastError(), c.code);
    }
    EXPECT_EQ(TreeDifferences(before, SnapshotTree(outside_)), std::vector<std::string>{});
  }
}

// Another user swaps the folder for a link to an outside folder again and again (an atomic
// exchange of the two names) while the walk runs and files are opened in the folder reached:
// the walk stops at the link, or reaches the real folder and every file opened from its
// handle lands there, wherever the folder stands by then; nothing outside changes.
TEST_F(WalkToFolderTest, FilesOpenedInTheFolderReachedLandThereWhateverIsSwappedIn) {
  const std::string folder = HostPath(u"C:\\w\\folder");
  const std::string swap = HostPath(u"C:\\w\\swap");
  fs::create_directories(folder);
  fs::create_directory_symlink(outside_, swap);
  const auto before = SnapshotTree(outside_);
  auto exchange = [&] { return ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0; };
  int opened = 0;
  {
    std::optional<korvane::testing::NameFlipper> flipper(std::in_place, exchange);
    ASSERT_TRUE(flipper->Started()) << "the other hand never exchanged the names";
    for (int round = 0; round < 1000; ++round) {
      win::HANDLE walked = platform::WalkToFolder(u"C:\\w\\folder", win::OPEN_ALWAYS);
      if (walked == win::INVALID_HANDLE_VALUE) {
        // The link (448), or, when it is gone again by the time the walk looks closer, what
        // it then takes for no folder (3).
        const win::DWORD code = win::GetLastError();
        EXPECT_TRUE(code == win::ERROR_UNTRUSTED_MOUNT_POINT || code == win::ERROR_PATH_NOT_FOUND) << code;
        continue;
      }
      const std::u16string name = u"f" + std::u16string(1, static_cast<char16_t>(u'a' + round % 26));
      win::HANDLE file = platform::CreateOwnFileIn(walked, name, kReadWrite, kShareAll, win::CREATE_ALWAYS);
      EXPECT_NE(file, win::INVALID_HANDLE_VALUE) << win::GetLastError();
      if (file != win::INVALID_HANDLE_VALUE) {
        win::DWORD written = 0;
        EXPECT_TRUE(win::WriteFile(file, "own", 3, &written));
        win::CloseHandle(file);
        ++opened;
      }
      win::CloseHandle(walked);
    }
  }
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(outside_)), std::vector<std::string>{});
  RecordProperty("opened", opened);
}

TEST_F(WalkToFolderTest, CreateOwnFileInTakesOnePlainNameInAFolder) {
  fs::create_directories(HostPath(u"C:\\w"));
  WriteFile(HostPath(u"C:\\w\\file"), "a file");
  win::HANDLE walked = platform::WalkToFolder(u"C:\\w", win::OPEN_EXISTING);
  ASSERT_NE(walked, win::INVALID_HANDLE_VALUE);
  for (const char16_t* name : {u"", u".", u"..", u"a\\b", u"..\\outside", u"a/b"}) {
    SCOPED_TRACE(testing::Message() << fs::path(name).string());
    EXPECT_EQ(platform::CreateOwnFileIn(walked, name, kReadWrite, kShareAll, win::OPEN_ALWAYS), win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_NAME);
  }
  // A file's handle is no folder to open in.
  win::HANDLE file = platform::CreateOwnFileIn(walked, u"file", kReadWrite, kShareAll, win::OPEN_EXISTING);
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::CreateOwnFileIn(file, u"x", kReadWrite, kShareAll, win::OPEN_ALWAYS), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  win::CloseHandle(file);
  // A link at the name is replaced by the caller's own file, as CreateOwnFile replaces one.
  fs::create_symlink(outside_ + "/keep.txt", HostPath(u"C:\\w\\linked"));
  file = platform::CreateOwnFileIn(walked, u"linked", kReadWrite, kShareAll, win::OPEN_ALWAYS);
  ASSERT_NE(file, win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
  win::CloseHandle(file);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(HostPath(u"C:\\w\\linked"))));
  EXPECT_EQ(ReadFile(outside_ + "/keep.txt"), "outside");
  win::CloseHandle(walked);
}

}  // namespace
