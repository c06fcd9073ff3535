/*
 * Helpers for running the installer as root on behalf of another uid. SkipUnlessRoot comes first;
 * PrepareMachine then sets home_ and user_, which UserEnvironment and WriteUserFile depend on.
 * TearDown deletes the temporary home only after a passing test, so it is left behind for
 * inspection when a test fails.
 */
#include "tests/installer/ui/elevated_installer.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/collector.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/other_user.h"

namespace korvane::testing {

namespace fs = std::filesystem;

void ElevatedInstallerFixture::TearDown() {
  InstallerGuiFixture::TearDown();
  // An empty home_ means PrepareMachine never ran; the error_code overload keeps remove_all from
  // throwing.
  if (!home_.empty() && !HasFailure()) {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
}

void ElevatedInstallerFixture::SkipUnlessRoot() {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "the installer is elevated by running as root, and its user is played by another uid: needs root";
  }
}

void ElevatedInstallerFixture::PrepareMachine(uid_t owner, const nlohmann::json& extra) {
  user_ = kOtherUser;
  home_ = MakeTempDir("korvane-user-home");
  ASSERT_EQ(::chmod(home_.c_str(), 0755), 0);
  ASSERT_EQ(::chown(home_.c_str(), user_, user_), 0);
  ASSERT_EQ(::chmod(machine_dir().c_str(), 0755), 0);
  nlohmann::json machine = BaseMachine();
  // No collector here: the installer's uploads go to a refusing loopback port.
  machine["hosts"].update(Collector::RefusingHosts());
  machine.update(extra);
  WriteMachine(machine.dump());
  const std::string profile = HostPath(u"C:\\Users\\korvane");
  fs::create_directories(profile);
  fs::create_directories(HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp"));
  // The profile goes to owner, which need not be the uid playing the user.
  ASSERT_EQ(::chown(profile.c_str(), owner, owner), 0);
}

std::vector<std::string> ElevatedInstallerFixture::UserEnvironment() const {
  return {"HOME=" + home_, "XDG_DATA_HOME=" + home_ + "/.local/share"};
}

std::string ElevatedInstallerFixture::WriteUserFile(const std::string& relative, const std::string& content,
                                                    unsigned mode) {
  const std::string path = home_ + "/" + relative;
  WriteFile(path, content);
  // Walks from the file up to, but not including, home_, handing each level to the user;
  // home/a/b/f chowns f, b and a, covering directories WriteFile created as root.
  for (fs::path p = path; p.string().size() > home_.size(); p = p.parent_path()) {
    EXPECT_EQ(::chown(p.c_str(), user_, user_), 0) << p;
  }
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  return path;
}

std::string ElevatedInstallerFixture::RootsHome() {
  const struct passwd* root = ::getpwuid(0);
  // Empty when uid 0 has no password entry or no home.
  return root != nullptr && root->pw_dir != nullptr ? root->pw_dir : "";
}

std::vector<std::string> ElevatedInstallerFixture::Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  // A missing file leaves the stream failed, so the loop never runs and the result is empty.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace korvane::testing
