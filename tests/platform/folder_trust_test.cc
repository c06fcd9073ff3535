// Folder trust: folders made writable by administrators only whatever the umask, and
// existing folders judged as they are (owner, write bits, links, kind), never changed.
#include "platform/folder_trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/file.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/other_user.h"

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

TEST_F(FolderTrustTest, FoldersAreMadeAdminOnlyWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0777}}) {
    SCOPED_TRACE(mask);
    const std::u16string path = u"C:\\Data" + std::u16string(1, static_cast<char16_t>(u'0' + mask % 8));
    fs::remove_all(HostPath(path));
    const mode_t old = ::umask(mask);
    const FolderTrust made = platform::CreateAdminOnlyFolder(path);
    ::umask(old);
    EXPECT_EQ(made, FolderTrust::kTrusted);
    const struct stat st = Stat(HostPath(path));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(platform::CheckAdminOnlyFolder(path), FolderTrust::kTrusted);
  }
}

// Each existing folder is judged the same by both calls, and neither changes it.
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
    EXPECT_EQ(platform::CheckAdminOnlyFolder(u"C:\\Data"), row.trust);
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
  EXPECT_EQ(platform::CheckAdminOnlyFolder(u"C:\\Data"), FolderTrust::kOtherOwner);
  EXPECT_EQ(platform::CreateAdminOnlyFolder(u"C:\\Data"), FolderTrust::kOtherOwner);
  EXPECT_EQ(Stat(data).st_uid, kOtherUser);
}

TEST_F(FolderTrustTest, LinkOnTheWayMissingFoldersAndRootsSayWhy) {
  fs::create_directories(HostPath(u"C:\\real\\Data"));
  fs::permissions(HostPath(u"C:\\real\\Data"), fs::perms(0755));
  fs::create_directory_symlink(HostPath(u"C:\\real"), HostPath(u"C:\\link"));
  EXPECT_EQ(platform::CheckAdminOnlyFolder(u"C:\\link\\Data"), FolderTrust::kLinkOnTheWay);
  EXPECT_EQ(platform::CreateAdminOnlyFolder(u"C:\\link\\New"), FolderTrust::kLinkOnTheWay);
  EXPECT_FALSE(fs::exists(HostPath(u"C:\\real\\New")));

  EXPECT_EQ(platform::CheckAdminOnlyFolder(u"C:\\Data"), FolderTrust::kMissing);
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

}  // namespace
