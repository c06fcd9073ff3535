#include "tests/support/small_disk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"

namespace korvane::testing {
namespace {

constexpr char kDiskEnv[] = "KORVANE_SMALL_DISK";

// The cause and the fix, for a machine that forbids the namespace.
constexpr char kNamespaceRefused[] =
    "this test's small disk is a tmpfs mounted in a user and mount namespace of its own "
    "(unshare -Urm), and this machine refuses one to this user. Allow unprivileged user "
    "namespaces (sysctl kernel.unprivileged_userns_clone=1; kernel.apparmor_restrict_unprivileged_userns=0 "
    "where AppArmor restricts them; user.max_user_namespaces above 0), or run the tests as root; in "
    "a container, one allowed to unshare (a default one is not: start it with --privileged, or with "
    "a seccomp profile that allows unshare). What the attempt said:\n";

// Runs argv with a tmpfs of `bytes` on `folder`, in a user and mount namespace of its own.
ProcessResult RunOnTmpfs(const std::string& folder, std::uint64_t bytes, const std::vector<std::string>& argv) {
  const std::string mount = "mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs \"$0\" && exec \"$@\"";
  std::vector<std::string> command = {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", mount, folder};
  command.insert(command.end(), argv.begin(), argv.end());
  return RunProcess(command);
}

}  // namespace

std::string SmallDiskFolder() {
  const char* folder = std::getenv(kDiskEnv);
  return folder != nullptr ? folder : "";
}

void RerunOnSmallDisk(std::uint64_t bytes) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  const std::string folder = MakeTempDir("korvane-small-disk");
  // First the disk alone: a machine that forbids it fails the test with the cause, not with
  // whatever the test's own run would make of it.
  const ProcessResult probe = RunOnTmpfs(folder, bytes, {"/bin/true"});
  ProcessResult run;
  if (probe.exit_code == 0) {
    ::setenv(kDiskEnv, folder.c_str(), 1);
    run = RunOnTmpfs(folder, bytes, {SelfPath(), "--gtest_filter=" + filter});
    ::unsetenv(kDiskEnv);
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  ASSERT_EQ(probe.exit_code, 0) << kNamespaceRefused << probe.err << probe.out;
  EXPECT_EQ(run.exit_code, 0) << "the run on a small disk failed:\n" << run.out << run.err;
  if (run.exit_code == 0) {
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << "the child ran no test:\n" << run.out;
  }
}

}  // namespace korvane::testing
