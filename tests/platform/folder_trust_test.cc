// Folder trust: folders made writable by administrators only whatever the umask, and
// existing folders judged as they are (owner, write bits, links, kind), never changed.
#include "platform/folder_trust.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"
#include "tests/support/ends_within.h"
#include "tests/support/entry_adder.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/other_user.h"
#include "tests/support/rows_left_out.h"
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
  std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // An earlier data folder open to everyone, holding a folder that is not the installer's and
  // a Component that another user made; skips the test where it may not give them one.
  void LeaveAnOpenDataFolderWithTheirComponent() {
    const std::string data = HostPath(u"C:\\Data");
    WriteFile(data + "/Other/keep.txt", "not the installer's");
    WriteFile(data + "/Component/Store/Setup.exe", "theirs");
    for (const std::string& path : {data + "/Component/Store/Setup.exe", data + "/Component/Store", data + "/Component"}) {
      if (::chown(path.c_str(), kOtherUser, kOtherUser) != 0) {
        GTEST_SKIP() << "this account may not give a folder to another user (chown: " << std::strerror(errno)
                     << "); run the tests as root to check this case";
      }
    }
    ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
  }
  // Opens a folder as the other user once opened it, while they still could.
  int Keep(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << folder << ": " << std::strerror(errno);
    return fd;
  }
};

// Runs `act` in a process of the other user's; its errno when it failed, else 0. Only raw
// system calls in `act`: the test's process has threads.
int AsOtherUser(const std::function<int()>& act) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (!korvane::testing::BecomeUser(kOtherUser)) ::_exit(255);
    ::_exit(act() == 0 ? 0 : errno);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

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

// A descriptor that another user opened while the data folder was open to them gains nothing
// once it is closed: the host checks every change inside a folder against its rights at that
// moment. Nothing is made, renamed or opened again there through it, and what they add
// through their Component lands in what was set aside, never in the new Component.
TEST_F(FolderTrustTest, DescriptorsKeptFromBeforeTheCloseChangeNothingInTheClosedFolder) {
  const std::string data = HostPath(u"C:\\Data");
  LeaveAnOpenDataFolderWithTheirComponent();
  if (IsSkipped()) return;
  const int kept_data = Keep(data);
  const int kept_component = Keep(data + "/Component");
  ASSERT_EQ(AsOtherUser([&] { return ::mkdirat(kept_data, "before", 0777); }), 0) << "the folder was not open";

  ASSERT_EQ(platform::CloseAdminOnlyFolder(u"C:\\Data", u"Component"), FolderTrust::kTrusted);
  struct Row {
    const char* name;
    std::function<int()> act;
    int err;
  };
  const Row rows[] = {
      {"a folder made in the data folder", [&] { return ::mkdirat(kept_data, "theirs", 0777); }, EACCES},
      {"a file made in the data folder",
       [&] { return ::openat(kept_data, "theirs.txt", O_WRONLY | O_CREAT | O_EXCL, 0666) < 0 ? -1 : 0; }, EACCES},
      {"Component renamed away", [&] { return ::renameat(kept_data, "Component", kept_data, "mine"); }, EACCES},
      {"the folder they made removed", [&] { return ::unlinkat(kept_data, "before", AT_REMOVEDIR); }, EACCES},
      {"the data folder opened again", [&] { return ::fchmod(kept_data, 0777); }, EPERM},
      // Set aside and removed: what is added there goes nowhere the installer looks.
      {"a folder made through their Component", [&] { return ::mkdirat(kept_component, "more", 0777); }, ENOENT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(AsOtherUser(row.act), row.err) << std::strerror(AsOtherUser(row.act));
  }
  ::close(kept_data);
  ::close(kept_component);
  EXPECT_EQ(Stat(data).st_mode & 07777, 0755u);
  EXPECT_EQ(Names(data), (std::vector<std::string>{"Component", "Other", "before"}));
  EXPECT_EQ(Names(data + "/Component"), std::vector<std::string>{});
  EXPECT_EQ(Stat(data + "/Component").st_uid, ::geteuid());
}

// Another user filled the Component they made with more than one removal takes, holds it
// open and keeps adding to it from a few processes while the data folder is closed again:
// the removal of what was set aside stops within its bound (some of what they put there is
// still there), what is left stays set aside, unused, and the new Component is the
// installer's own. Once they stop, later runs remove what is left.
TEST_F(FolderTrustTest, CloseEndsWhileAnotherUserKeepsFillingTheComponentTheyHold) {
  const std::string data = HostPath(u"C:\\Data");
  LeaveAnOpenDataFolderWithTheirComponent();
  if (IsSkipped()) return;
  const int kept = Keep(data + "/Component");
  korvane::testing::Prefill(kept, korvane::testing::kMoreThanOneRemovalTakes);
  // A pace that keeps what is left for later runs small: what holds the removal is the
  // filling it cannot finish, and the bound is what ends it.
  korvane::testing::EntryAdder adder(kept, kOtherUser, 3, std::chrono::milliseconds(5));
  ::close(kept);
  if (!adder.ok()) GTEST_SKIP() << adder.error();
  ASSERT_TRUE(adder.Adding(std::chrono::seconds(20))) << adder.error();

  auto trust = std::make_shared<FolderTrust>(FolderTrust::kFailed);
  korvane::testing::EndsWithinOrExit([trust] { *trust = platform::CloseAdminOnlyFolder(u"C:\\Data", u"Component"); },
                                     std::chrono::seconds(60),
                                     "the close never ended while another user kept adding to what it set aside");
  EXPECT_EQ(*trust, FolderTrust::kTrusted);
  EXPECT_EQ(Names(data + "/Component"), std::vector<std::string>{});
  EXPECT_EQ(Stat(data + "/Component").st_uid, ::geteuid());
  EXPECT_EQ(Stat(data + "/Component").st_mode & 07777, 0755u);
  std::size_t prefilled_left = 0;
  for (const std::string& name : Names(data)) {
    if (name == "Component" || name == "Other") continue;
    SCOPED_TRACE(name);
    EXPECT_TRUE(name.starts_with("Component.aside-")) << "something else appeared in the data folder";
    EXPECT_EQ(Stat(data + "/" + name).st_uid, ::geteuid());
    EXPECT_EQ(Stat(data + "/" + name).st_mode & 07777, 0755u);
    prefilled_left += korvane::testing::PrefilledIn(data + "/" + name + "/Component");
  }
  EXPECT_GT(prefilled_left, 0u) << "the removal took everything they put there: it has no bound";
  EXPECT_EQ(ReadFile(data + "/Other/keep.txt"), "not the installer's");

  adder.Stop();
  for (int run = 0; run < 20 && platform::RemoveSetAside(u"C:\\Data", u"Component") != 0; ++run) {
  }
  EXPECT_EQ(Names(data), (std::vector<std::string>{"Component", "Other"}));
}

// A later run removes what earlier closes set aside, and only that: a folder of such a name
// that the administrators do not own, or that others may write, was made by someone else
// while the data folder was open; nothing is removed from a data folder others may write.
TEST_F(FolderTrustTest, LaterRunRemovesOnlyWhatTheInstallerSetAside) {
  const std::string data = HostPath(u"C:\\Data");
  const std::string ours = "Component.aside-0123456789abcdef";
  struct Row {
    const char* name;
    std::string entry;                         // in the data folder, holding a file
    std::function<int(const std::string&)> spoil;  // 0, or the errno of a change the test may not make
    mode_t data_mode;
    bool removed;
    std::size_t left;
  };
  const Row rows[] = {
      {"set aside by an earlier run", ours, [](const std::string&) { return 0; }, 0755, true, 0},
      {"set aside, then its contents another user's", ours,
       [](const std::string& p) { return ::chown((p + "/Component").c_str(), kOtherUser, kOtherUser) == 0 ? 0 : errno; },
       0755, true, 0},
      {"set aside, too deep to remove whole", ours,
       [](const std::string& p) {
         std::string deep = p + "/Component";
         for (int i = 0; i < 300; ++i) deep += "/d";
         fs::create_directories(deep);
         return 0;
       },
       0755, false, 1},
      {"another user's folder of that name", ours,
       [](const std::string& p) { return ::chown(p.c_str(), kOtherUser, kOtherUser) == 0 ? 0 : errno; }, 0755, false,
       0},
      {"a folder of that name others may write", ours,
       [](const std::string& p) { return ::chmod(p.c_str(), 0777) == 0 ? 0 : errno; }, 0755, false, 0},
      {"a link of that name", ours,
       [&](const std::string& p) {
         fs::rename(p, data + "/real");
         fs::create_directory_symlink(data + "/real", p);
         return 0;
       },
       0755, false, 0},
      {"another name", "Component.aside-0123", [](const std::string&) { return 0; }, 0755, false, 0},
      {"an upper-case name", "Component.aside-0123456789ABCDEF", [](const std::string&) { return 0; }, 0755, false, 0},
      {"the data folder open to others", ours, [](const std::string&) { return 0; }, 0777, false, 0},
  };
  korvane::testing::RowsLeftOut left_out;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(data);
    fs::create_directories(data + "/Component");
    const std::string entry = data + "/" + row.entry;
    WriteFile(entry + "/Component/Store/Setup.exe", "left");
    fs::permissions(entry, fs::perms(0755));
    if (const int err = row.spoil(entry); err != 0) {
      left_out.Add(row.name, std::strerror(err));
      continue;
    }
    ASSERT_EQ(::chmod(data.c_str(), row.data_mode), 0);
    EXPECT_EQ(platform::RemoveSetAside(u"C:\\Data", u"Component"), row.left);
    EXPECT_EQ(fs::exists(fs::symlink_status(entry)), !row.removed);
    EXPECT_TRUE(fs::exists(data + "/Component"));
    if (fs::exists(data + "/real")) {
      EXPECT_EQ(ReadFile(data + "/real/Component/Store/Setup.exe"), "left");
    }
  }
  left_out.SkipIfAny("giving a folder to another user needs root");
}

}  // namespace
