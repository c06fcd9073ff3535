// Folder trust: folders made writable by administrators only whatever the umask, and
// existing folders judged as they are (owner, write bits, links, kind), never changed.
#include "platform/folder_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/other_user.h"
#include "tests/support/seven_zip_archives.h"
#include "tests/support/unprivileged.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::kOtherUser;
using platform::FolderTrust;

class FolderTrustTest : public korvane::testing::MachineTest {
 protected:
  struct stat Stat(const std::string& host) {
    struct stat st {};
    EXPECT_EQ(::lstat(host.c_str(), &st), 0) << host;
    return st;
  }
};

// Run by a user whom permission checks bind (root passes them all): a umask that takes the
// owner's own read or search bit still gives a folder its owner can open and a later run
// accepts.
TEST_F(FolderTrustTest, FoldersAreMadeAdminOnlyWhateverTheUmask) {
  if (korvane::testing::BypassesPermissions()) return korvane::testing::RerunUnprivileged();
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0500}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    const std::u16string path = u"C:\\Data" + platform::Utf8ToUtf16(std::to_string(mask));
    fs::remove_all(HostPath(path));
    const mode_t old = ::umask(mask);
    const FolderTrust made = platform::CreateAdminOnlyFolder(path);
    // A later run under the same umask takes it as its own.
    const FolderTrust again = platform::CreateAdminOnlyFolder(path);
    ::umask(old);
    EXPECT_EQ(made, FolderTrust::kTrusted);
    EXPECT_EQ(again, FolderTrust::kTrusted);
    const struct stat st = Stat(HostPath(path));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(::access(HostPath(path).c_str(), R_OK | X_OK), 0) << std::strerror(errno);
  }
}

// Each existing folder is judged as it is, and not changed.
TEST_F(FolderTrustTest, ExistingFoldersAreJudgedAsTheyAre) {
  const std::string data = HostPath(u"C:\\Data");
  struct Row {
    const char* name;
    std::function<void()> make;
    FolderTrust trust;
  };
  const Row rows[] = {
      {"an earlier run's", [&] { fs::create_directory(data); fs::permissions(data, fs::perms(0755)); },
       FolderTrust::kTrusted},
      {"readable by nobody else", [&] { fs::create_directory(data); fs::permissions(data, fs::perms(0700)); },
       FolderTrust::kTrusted},
      {"its group may write", [&] { fs::create_directory(data); fs::permissions(data, fs::perms(0775)); },
       FolderTrust::kOthersMayWrite},
      {"others may write", [&] { fs::create_directory(data); fs::permissions(data, fs::perms(0757)); },
       FolderTrust::kOthersMayWrite},
      {"everyone may write, sticky", [&] { fs::create_directory(data); fs::permissions(data, fs::perms(01777)); },
       FolderTrust::kOthersMayWrite},
      {"a file", [&] { WriteFile(data, "a file"); }, FolderTrust::kNotAFolder},
      {"a link to our own folder",
       [&] {
         fs::create_directory(data + ".real");
         fs::permissions(data + ".real", fs::perms(0755));
         fs::create_directory_symlink(data + ".real", data);
       },
       FolderTrust::kLinkOnTheWay},
      {"a dangling link", [&] { fs::create_symlink(data + ".none", data); }, FolderTrust::kLinkOnTheWay},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(data);
    fs::remove_all(data + ".real");
    row.make();
    const struct stat before = Stat(data);
    EXPECT_EQ(platform::CreateAdminOnlyFolder(u"C:\\Data"), row.trust);
    const struct stat after = Stat(data);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

TEST_F(FolderTrustTest, FolderAnotherUserOwnsIsNotTrusted) {
  const std::string data = HostPath(u"C:\\Data");
  fs::create_directory(data);
  fs::permissions(data, fs::perms(0755));
  if (::chown(data.c_str(), kOtherUser, static_cast<gid_t>(-1)) != 0) {
    GTEST_SKIP() << "this account may not give a folder to another user (chown: " << std::strerror(errno)
                 << "); run the tests as root to check this case";
  }
  EXPECT_EQ(platform::CreateAdminOnlyFolder(u"C:\\Data"), FolderTrust::kOtherOwner);
  EXPECT_EQ(platform::CloseAdminOnlyFolder(u"C:\\Data", u"Component"), FolderTrust::kOtherOwner);
  EXPECT_EQ(Stat(data).st_uid, kOtherUser);
}

TEST_F(FolderTrustTest, LinkOnTheWayMissingFoldersAndRootsSayWhy) {
  fs::create_directories(HostPath(u"C:\\real\\Data"));
  fs::permissions(HostPath(u"C:\\real\\Data"), fs::perms(0755));
  fs::create_directory_symlink(HostPath(u"C:\\real"), HostPath(u"C:\\link"));
  EXPECT_EQ(platform::CreateAdminOnlyFolder(u"C:\\link\\Data"), FolderTrust::kLinkOnTheWay);
  EXPECT_EQ(platform::CloseAdminOnlyFolder(u"C:\\link\\Data", u"Component"), FolderTrust::kLinkOnTheWay);
  EXPECT_EQ(platform::CreateAdminOnlyFolder(u"C:\\link\\New"), FolderTrust::kLinkOnTheWay);
  EXPECT_FALSE(fs::exists(HostPath(u"C:\\real\\New")));

  EXPECT_EQ(platform::CloseAdminOnlyFolder(u"C:\\Data", u"Component"), FolderTrust::kMissing);
  struct Row {
    const char* name;
    std::u16string path;
    win::DWORD code;
  };
  const Row rows[] = {
      {"a folder on the way missing", u"C:\\none\\Data", win::ERROR_PATH_NOT_FOUND},
      {"a drive's root", u"C:\\", win::ERROR_ACCESS_DENIED},
      {"a drive the machine lacks", u"Q:\\Data", win::ERROR_PATH_NOT_FOUND},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    win::SetLastError(0);
    EXPECT_EQ(platform::CreateAdminOnlyFolder(row.path), FolderTrust::kFailed);
    EXPECT_EQ(win::GetLastError(), row.code);
  }
  EXPECT_FALSE(fs::exists(HostPath(u"C:\\none")));
  EXPECT_EQ(platform::FolderTrustReason(FolderTrust::kOtherOwner), "another user owns it");
  EXPECT_EQ(platform::FolderTrustReason(FolderTrust::kOthersMayWrite), "others may write to it");
}

// A folder of ours that others may write is closed again; what lies in it stays, but the own
// folder inside, whatever stands at its name, is set aside (nothing behind a link there is
// touched) and made afresh, empty and admin-only.
TEST_F(FolderTrustTest, OpenFolderIsClosedAgainAndItsOwnFolderMadeAfresh) {
  const std::string data = HostPath(u"C:\\Data");
  const std::string outside = HostPath(u"C:\\Windows\\System32");
  struct Row {
    const char* name;
    mode_t mode;  // of the data folder
    std::function<void()> plant;  // at Data/Component
    mode_t after;
  };
  const Row rows[] = {
      {"everyone may write, a folder that another hand filled", 0777,
       [&] {
         WriteFile(data + "/Component/Store/Setup.exe", "theirs");
         fs::permissions(data + "/Component", fs::perms(0777));
       },
       0755},
      {"its group may write, a link to a folder outside", 0775,
       [&] { fs::create_directory_symlink(outside, data + "/Component"); }, 0755},
      {"sticky and open, a link to a file outside", 01777,
       [&] { fs::create_symlink(outside + "/config.sys", data + "/Component"); }, 0755},
      {"everyone may write, a file", 0777, [&] { WriteFile(data + "/Component", "a file"); }, 0755},
      {"everyone may write, nothing", 0777, [] {}, 0755},
      {"already closed, a folder open to others", 0700,
       [&] {
         WriteFile(data + "/Component/Store/Setup.exe", "theirs");
         fs::permissions(data + "/Component", fs::perms(0757));
       },
       0700},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(data);
    fs::remove_all(outside);
    WriteFile(outside + "/config.sys", "the system's");
    WriteFile(outside + "/Store/Setup.exe", "the system's");
    WriteFile(data + "/Other/keep.txt", "not the installer's");
    row.plant();
    ASSERT_EQ(::chmod(data.c_str(), row.mode), 0);
    const auto outside_before = korvane::testing::SnapshotTree(outside);

    EXPECT_EQ(platform::CloseAdminOnlyFolder(u"C:\\Data", u"Component"), FolderTrust::kTrusted);
    EXPECT_EQ(Stat(data).st_mode & 07777, row.after);
    const struct stat component = Stat(data + "/Component");
    EXPECT_TRUE(S_ISDIR(component.st_mode));
    EXPECT_EQ(component.st_mode & 07777, 0755u);
    EXPECT_EQ(component.st_uid, ::geteuid());
    EXPECT_TRUE(fs::is_empty(data + "/Component"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Component", "Other"})) << "something was left set aside";
    EXPECT_EQ(ReadFile(data + "/Other/keep.txt"), "not the installer's");
    EXPECT_EQ(korvane::testing::TreeDifferences(outside_before, korvane::testing::SnapshotTree(outside)),
              std::vector<std::string>{});
    EXPECT_EQ(platform::CreateAdminOnlyFolder(u"C:\\Data"), FolderTrust::kTrusted);
  }
}

// What cannot be closed is judged as it is and nothing in it changes: a file, an own folder
// name that is no plain name.
TEST_F(FolderTrustTest, WhatCannotBeClosedIsLeftAsItIs) {
  const std::string data = HostPath(u"C:\\Data");
  WriteFile(data, "a file");
  EXPECT_EQ(platform::CloseAdminOnlyFolder(u"C:\\Data", u"Component"), FolderTrust::kNotAFolder);
  EXPECT_EQ(ReadFile(data), "a file");
  fs::remove(data);
  WriteFile(data + "/Component/keep.txt", "kept");
  fs::permissions(data, fs::perms(0777));
  for (const char16_t* name : {u"", u".", u"..", u"a\\Component", u"a/Component"}) {
    SCOPED_TRACE(platform::Utf16ToUtf8(name));
    win::SetLastError(0);
    EXPECT_EQ(platform::CloseAdminOnlyFolder(u"C:\\Data", name), FolderTrust::kFailed);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_NAME);
  }
  EXPECT_EQ(Stat(data).st_mode & 07777, 0777u);
  EXPECT_EQ(ReadFile(data + "/Component/keep.txt"), "kept");
}

}  // namespace
