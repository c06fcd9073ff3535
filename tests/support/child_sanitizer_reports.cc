#include "tests/support/child_sanitizer_reports.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "tests/support/machine_fixture.h"

namespace korvane::testing {

namespace {

// The folder, made before main while the process has no other thread (setenv is not safe
// beside threads that read the environment), and removed at exit by the process that made it.
class ReportFolder {
 public:
  ReportFolder() : owner_(::getpid()), dir_(MakeTempDir("korvane-child-reports")) {
    // The list of suppressions matched at exit is no report: it stays out of the folder.
    const std::string path = "print_suppressions=0:log_path=" + dir_ + "/report";
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
      const char* old = std::getenv(name);
      // Options are read in order; the last of a name wins.
      const std::string value = old != nullptr && *old != '\0' ? std::string(old) + ":" + path : path;
      ::setenv(name, value.c_str(), 1);
    }
  }
  ~ReportFolder() {
    if (::getpid() != owner_) return;  // a forked copy that exits leaves the folder to its parent
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

 private:
  pid_t owner_;
  std::string dir_;
};

ReportFolder& Folder() {
  static ReportFolder folder;
  return folder;
}

class ChildReportCheck : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const std::string& report : TakeChildSanitizerReports()) {
      ADD_FAILURE() << "a child program's sanitizer report: " << report;
    }
  }
};

// Before main: the folder and the environment, and the check at the end of the run.
[[maybe_unused]] const bool kInstalled = [] {
  Folder();
  ::testing::AddGlobalTestEnvironment(new ChildReportCheck);
  return true;
}();

}  // namespace

std::string ChildSanitizerLogPrefix() { return Folder().dir() + "/report"; }

std::vector<std::string> TakeChildSanitizerReports() {
  std::vector<std::string> reports;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(Folder().dir(), ec)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    reports.push_back(file.filename().string() + ":\n" + text.str());
    std::filesystem::remove(file, ec);
  }
  return reports;
}

}  // namespace korvane::testing
