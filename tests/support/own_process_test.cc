// A test that needs a process of its own gets one: it runs again in a child unless its process
// runs it alone already, as ctest's cases do (one test named by --gtest_filter), and only then.
#include "tests/support/own_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"

namespace {

// Where the probes below write the process that ran them and its parent.
constexpr char kProbeOut[] = "KORVANE_OWN_PROCESS_PROBE_OUT";

void RecordWhereItRan() {
  const char* out = std::getenv(kProbeOut);
  ASSERT_NE(out, nullptr);
  std::ofstream(out, std::ios::app) << ::getpid() << " " << ::getppid() << "\n";
}

// The probes exist only in the children of the test below (the variable names their output),
// so that neither a whole run nor ctest's list has them.
class NeedsItsOwnProcess : public ::testing::Test {
  void TestBody() override {
    if (!korvane::testing::InOwnProcess()) return korvane::testing::RerunInOwnProcess();
    RecordWhereItRan();
  }
};
class AnotherTest : public ::testing::Test {
  void TestBody() override {}
};
[[maybe_unused]] const bool kProbes = [] {
  if (std::getenv(kProbeOut) == nullptr) return false;
  ::testing::RegisterTest("OwnProcessProbe", "NeedsItsOwnProcess", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new NeedsItsOwnProcess; });
  ::testing::RegisterTest("OwnProcessProbe", "AnotherTest", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new AnotherTest; });
  return true;
}();

TEST(OwnProcessTest, RunsAgainInAChildOnlyWhenItsProcessRunsOtherTestsOrRepeats) {
  struct Row {
    const char* name;
    std::vector<std::string> flags;
    bool in_a_child;  // ran in a child of the process started here, not in that process
    int runs;
  } rows[] = {
      {"alone, as ctest runs it", {"--gtest_filter=OwnProcessProbe.NeedsItsOwnProcess"}, false, 1},
      {"with another test", {"--gtest_filter=OwnProcessProbe.*"}, true, 1},
      {"repeated", {"--gtest_filter=OwnProcessProbe.NeedsItsOwnProcess", "--gtest_repeat=2"}, true, 2},
  };
  const std::string folder = korvane::testing::MakeTempDir("korvane-own-process");
  const std::string out = folder + "/probe";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(out.c_str());
    std::vector<std::string> argv = {korvane::testing::SelfPath()};
    argv.insert(argv.end(), row.flags.begin(), row.flags.end());
    ::setenv(kProbeOut, out.c_str(), 1);
    const korvane::testing::ProcessResult run = korvane::testing::RunProcess(argv);
    ::unsetenv(kProbeOut);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

    std::ifstream in(out);
    int runs = 0;
    long pid = 0, parent = 0;
    while (in >> pid >> parent) {
      ++runs;
      // The process started here is a child of this one; the probe's rerun, a child of that.
      EXPECT_EQ(parent != ::getpid(), row.in_a_child) << "pid " << pid << ", parent " << parent;
    }
    EXPECT_EQ(runs, row.runs);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
