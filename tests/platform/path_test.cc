/*
 * Tests the path layer in two halves: pure rules, and drives read from a machine description. The
 * pure half turns a Windows path and a current folder into either a full path or a Windows error
 * code. It then maps paths between drive letters and host folders over an explicit drive list, so
 * no machine is needed. The MachineTest fixture gives each test its own machine folder, and
 * WriteMachine changes what Drives and FindDrive report. The death test loads a broken
 * machine.json in a child process.
 */
#include <gtest/gtest.h>

#include "platform/internal/machine_test_helper.h"
#include "platform/path.h"
#include "platform/text.h"
#include "tests/support/machine_fixture.h"

namespace {

using platform::Drive;
using platform::internal::MapToHost;
using platform::internal::MapToWindows;
using platform::internal::NormalizeWindowsPath;

// Every case goes through one normalization: slashes become backslashes and the drive letter is
// upper-cased. "." and doubled separators drop, and ".." stops at the drive root, so
// C:\a\..\..\..\b gives C:\b. Trailing dots and spaces of a name are cut, and a relative path
// joins the current folder.
TEST(PathRules, NormalizesAsGetFullPathNameDoes) {
  struct Case {
    std::u16string in, cwd, out;
  };
  // A drive-relative path such as C:rel uses the current folder only when that folder is on the
  // same drive; with the current folder D:\cur it starts at the root and gives C:\rel.
  const Case cases[] = {
      {u"C:\\a\\b", u"D:\\x", u"C:\\a\\b"},
      {u"c:/a/b", u"D:\\x", u"C:\\a\\b"},
      {u"C:\\a\\\\b\\.\\c", u"D:\\x", u"C:\\a\\b\\c"},
      {u"C:\\a\\..\\..\\..\\b", u"D:\\x", u"C:\\b"},
      {u"C:\\a\\b\\", u"D:\\x", u"C:\\a\\b\\"},
      {u"C:\\", u"D:\\x", u"C:\\"},
      {u"C:\\a\\name. .", u"D:\\x", u"C:\\a\\name"},
      {u"rel\\f.txt", u"D:\\x", u"D:\\x\\rel\\f.txt"},
      {u"..\\f", u"D:\\x\\y", u"D:\\x\\f"},
      {u"\\top", u"D:\\x\\y", u"D:\\top"},
      {u"C:rel", u"C:\\cur", u"C:\\cur\\rel"},
      {u"C:rel", u"D:\\cur", u"C:\\rel"},
      {u"\\\\?\\C:\\long\\path", u"D:\\x", u"C:\\long\\path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.in));
    // The result holds either a path or a code, and ok() is asserted first so a refusal prints its
    // code instead of being dereferenced.
    auto got = NormalizeWindowsPath(c.in, c.cwd);
    ASSERT_TRUE(got.ok()) << got.code();
    EXPECT_EQ(platform::Utf16ToUtf8(*got), platform::Utf16ToUtf8(c.out));
  }
}

// Empty input gives ERROR_PATH_NOT_FOUND and both network forms give ERROR_BAD_NETPATH. A device
// path, a wildcard, or a colon after the drive gives ERROR_INVALID_NAME.
TEST(PathRules, RefusesWhatCannotBeMapped) {
  struct Case {
    std::u16string in;
    win::DWORD code;
  };
  const Case cases[] = {
      {u"", win::ERROR_PATH_NOT_FOUND},
      {u"\\\\server\\share\\f", win::ERROR_BAD_NETPATH},
      {u"\\\\?\\UNC\\server\\share", win::ERROR_BAD_NETPATH},
      {u"\\\\.\\C:", win::ERROR_INVALID_NAME},
      {u"C:\\a\\b?c", win::ERROR_INVALID_NAME},
      {u"C:\\a\\b*", win::ERROR_INVALID_NAME},
      {u"C:\\a:b", win::ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.in));
    auto got = NormalizeWindowsPath(c.in, u"C:\\");
    EXPECT_EQ(got.code(), c.code);
  }
}

TEST(PathRules, MapsBothWaysThroughTheLongestDriveFolder) {
  // D's folder lies inside C's, so the longest matching folder wins and /m/drives/C/nested/f maps
  // to D:\f, not C:\nested\f. Folders match by whole components: /m/drives/Cx is not under
  // /m/drives/C and falls through to Z, the host root.
  std::vector<Drive> drives = {{'C', "/m/drives/C", 3}, {'D', "/m/drives/C/nested", 3}, {'Z', "/", 4}};
  EXPECT_EQ(*MapToHost(u"C:\\Program Files\\x", drives), "/m/drives/C/Program Files/x");
  EXPECT_EQ(*MapToHost(u"C:\\", drives), "/m/drives/C");
  EXPECT_EQ(*MapToHost(u"Z:\\usr\\bin", drives), "/usr/bin");
  // A letter with no drive gives ERROR_PATH_NOT_FOUND rather than a path.
  EXPECT_EQ(MapToHost(u"E:\\x", drives).code(), win::ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(MapToWindows("/m/drives/C/nested/f", drives), u"D:\\f");
  EXPECT_EQ(MapToWindows("/m/drives/C", drives), u"C:\\");
  EXPECT_EQ(MapToWindows("/m/drives/Cx/f", drives), u"Z:\\m\\drives\\Cx\\f");
  // Host names are UTF-8 bytes; here those three bytes come back as one UTF-16 character.
  EXPECT_EQ(MapToWindows("/m/drives/C/\xe4\xb8\xad.txt", drives), u"C:\\\u4e2d.txt");
}

class PathOnMachine : public korvane::testing::MachineTest {};

// With no machine description written there are two drives, reported in letter order: C under the
// machine folder, fixed, and Z, the host root, remote.
TEST_F(PathOnMachine, DefaultMachineHasCAndTheHostRootOnZ) {
  auto drives = platform::Drives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].letter, 'C');
  EXPECT_EQ(drives[0].host_path, machine_dir() + "/drives/C");
  EXPECT_EQ(drives[0].type, win::DRIVE_FIXED);
  EXPECT_EQ(drives[1].letter, 'Z');
  EXPECT_EQ(drives[1].type, win::DRIVE_REMOTE);
  EXPECT_EQ(HostPath(u"C:\\Windows"), machine_dir() + "/drives/C/Windows");
}

// A described drive is added by letter, case-insensitively, so "e" becomes E. It gets a folder
// under drives/ unless a path is given, and null removes a drive. The list stays sorted, so with Z
// gone, D and E follow C at indexes 1 and 2.
TEST_F(PathOnMachine, DescribedDrivesAddReplaceAndRemove) {
  WriteMachine(R"({"drives": {"D": {"type": "removable"}, "e": {"path": "/tmp"}, "Z": null}})");
  auto drives = platform::Drives();
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(drives[1].letter, 'D');
  EXPECT_EQ(drives[1].host_path, machine_dir() + "/drives/D");
  EXPECT_EQ(drives[1].type, win::DRIVE_REMOVABLE);
  EXPECT_EQ(drives[2].letter, 'E');
  EXPECT_EQ(drives[2].host_path, "/tmp");
  EXPECT_FALSE(platform::FindDrive('Z').has_value());
}

// The threadsafe style runs the child afresh, so the environment variable and the reloaded machine
// touch only the child. The child must exit with code 2 and a message naming the file and the JSON
// pointer of the bad field.
TEST(MachineDeathTest, MalformedDriveStopsWithFileAndField) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string dir = korvane::testing::MakeTempDir("korvane-machine");
        korvane::testing::MachineTest::WriteFile(dir + "/machine.json",
                                                 R"({"drives": {"D": {"type": 3}}})");
        ::setenv("KORVANE_MACHINE", dir.c_str(), 1);
        platform::internal::MachineTestHelper::Reload();
        platform::Drives();
      },
      ::testing::ExitedWithCode(2), "machine.json: field /drives/D/type: expected a string");
}

}  // namespace
