/*
 * Gives each MachineTest a fresh folder from MakeTempDir, points KORVANE_MACHINE at it and reloads
 * the layer in SetUp. TearDown puts the variable back as it was, set or unset, and removes the
 * folder unless the test failed. WriteMachine rewrites machine.json and reloads again. The static
 * file helpers work on any host path.
 */
#include "tests/support/machine_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/internal/machine_test_helper.h"
#include "platform/path.h"

namespace korvane::testing {
namespace {

// A threadsafe death test runs the test again in a process of its own that ends inside the
// statement, so the test's own removal never runs there: what that process made goes when it
// exits (the death's exit, or a return).
class DeathTestFolders {
 public:
  // Errors are ignored through `ec`; as a function-local static this runs at the process's normal
  // exit.
  ~DeathTestFolders() {
    std::error_code ec;
    for (const std::string& folder : folders_) std::filesystem::remove_all(folder, ec);
  }
  void Add(const std::string& folder) { folders_.push_back(folder); }

 private:
  std::vector<std::string> folders_;
};

}  // namespace

std::string MakeTempDir(std::string_view prefix) {
  std::string base = std::filesystem::temp_directory_path().string();
  std::string templ = base + "/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer rather
  // than the string's own.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  char* made = ::mkdtemp(buf.data());
  if (made == nullptr) {
    ADD_FAILURE() << "mkdtemp failed for " << templ;
    // The test is already marked failed; the unmade template comes back so callers still get a
    // path.
    return templ;
  }
  // The flag is set only in the child process of a threadsafe death test, so only there are
  // folders registered for removal at exit.
  if (!GTEST_FLAG_GET(internal_run_death_test).empty()) {
    static DeathTestFolders folders;
    folders.Add(made);
  }
  return made;
}

void MachineTest::SetUp() {
  // `had_env_` tells an unset variable from an empty one, so TearDown restores exactly the state
  // it found.
  if (const char* env = std::getenv("KORVANE_MACHINE")) {
    had_env_ = true;
    old_env_ = env;
  }
  machine_dir_ = MakeTempDir("korvane-machine");
  ::setenv("KORVANE_MACHINE", machine_dir_.c_str(), 1);
  platform::internal::MachineTestHelper::Reload();
}

void MachineTest::TearDown() {
  if (had_env_) {
    ::setenv("KORVANE_MACHINE", old_env_.c_str(), 1);
  } else {
    ::unsetenv("KORVANE_MACHINE");
  }
  // A failed test keeps its folder and prints where it is.
  if (!HasFailure()) {
    std::error_code ec;
    std::filesystem::remove_all(machine_dir_, ec);
  } else {
    std::fprintf(stderr, "machine folder kept for inspection: %s\n", machine_dir_.c_str());
  }
}

void MachineTest::WriteMachine(std::string_view json) {
  WriteFile(machine_dir_ + "/machine.json", json);
  platform::internal::MachineTestHelper::Reload();
}

std::string MachineTest::HostPath(std::u16string_view windows_path) {
  auto host = platform::ToHostPath(windows_path);
  EXPECT_TRUE(host.ok()) << "unmappable path, code " << host.code();
  // An empty string after the failed expectation, so the test goes on.
  return host.ok() ? *host : std::string();
}

void MachineTest::WriteFile(const std::string& host_path, std::string_view content) {
  std::filesystem::create_directories(std::filesystem::path(host_path).parent_path());
  std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // ASSERT_TRUE in this void helper returns only from WriteFile, not from the calling test.
  ASSERT_TRUE(out.good()) << "cannot write " << host_path;
}

std::string MachineTest::ReadFile(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  std::stringstream ss;
  // A file that cannot be opened yields an empty string.
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> MachineTest::ReadLines(const std::string& relative) const {
  std::ifstream in(machine_dir_ + "/" + relative);
  std::vector<std::string> lines;
  // getline drops each '\n'; a missing file gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace korvane::testing
