#include "tests/support/small_disk.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"

namespace korvane::testing {
namespace {

constexpr char kDiskEnv[] = "KORVANE_SMALL_DISK";

}  // namespace

std::string SmallDiskFolder() {
  const char* folder = std::getenv(kDiskEnv);
  return folder != nullptr ? folder : "";
}

void RerunOnSmallDisk(std::uint64_t bytes) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  const std::string folder = MakeTempDir("korvane-small-disk");
  const std::string mount = "mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs \"$0\" && exec \"$@\"";
  ::setenv(kDiskEnv, folder.c_str(), 1);
  ProcessResult run = RunProcess(
      {"/usr/bin/unshare", "-Urm", "/bin/sh", "-c", mount, folder, SelfPath(), "--gtest_filter=" + filter});
  ::unsetenv(kDiskEnv);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  EXPECT_EQ(run.exit_code, 0) << "the run on a small disk failed:\n" << run.out << run.err;
  if (run.exit_code == 0) {
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << "the child ran no test:\n" << run.out;
  }
}

}  // namespace korvane::testing
