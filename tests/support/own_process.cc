#include "tests/support/own_process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"
#include "tests/support/run_tests.h"

namespace korvane::testing {
namespace {

// Names the one test that the child runs, so that only that test takes the child's part.
constexpr char kOwnProcessEnv[] = "KORVANE_OWN_PROCESS_TEST";

std::string CurrentTest() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return test == nullptr ? std::string() : std::string(test->test_suite_name()) + "." + test->name();
}

// What the child's test gave as its reason to skip: GoogleTest prints it between the line
// "<file>:<line>: Skipped" and the test's "[  SKIPPED ]" line. Only shown, never judged.
std::string SkipReason(const std::string& out) {
  const std::string skipped = ": Skipped\n";
  const std::size_t from = out.find(skipped);
  if (from == std::string::npos) return "(no reason given)\n" + out;
  const std::size_t begin = from + skipped.size();
  const std::size_t end = out.find("[  SKIPPED ] " + CurrentTest(), begin);
  return out.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

}  // namespace

bool InOwnProcess() {
  const char* name = std::getenv(kOwnProcessEnv);
  if (name != nullptr && name == CurrentTest()) return true;
  // A process that runs this one test, once, is already its own (ctest starts each case so,
  // with --gtest_filter naming it). The count is of the tests this process runs, after the
  // filter and the shard; a repeat runs the test again in the same process.
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  return run.test_to_run_count() == 1 && GTEST_FLAG_GET(repeat) == 1;
}

void RerunInOwnProcess() {
  const std::string name = CurrentTest();
  RerunCurrentTest({}, std::string(kOwnProcessEnv) + "=" + name, "the run of " + name + " in a process of its own");
}

void RerunCurrentTest(const std::vector<std::string>& wrapper, const std::string& env, const std::string& what) {
  std::vector<std::string> command = wrapper;
  command.push_back(SelfPath());
  command.push_back("--gtest_filter=" + CurrentTest());
  const std::size_t eq = env.find('=');
  const std::string name = eq == std::string::npos ? std::string() : env.substr(0, eq);
  if (!name.empty()) ::setenv(name.c_str(), env.c_str() + eq + 1, 1);
  const ProcessResult run = RunProcess(command);
  if (!name.empty()) ::unsetenv(name.c_str());
  // The child's own verdict, by its exit code: a skip there is this test's skip.
  if (run.exit_code == kSkippedExitCode) GTEST_SKIP() << what << " skipped: " << SkipReason(run.out);
  EXPECT_EQ(run.exit_code, 0) << what << " failed:\n" << run.out << run.err;
  if (run.exit_code == 0) {
    EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << "the child ran no test:\n" << run.out;
  }
}

}  // namespace korvane::testing
