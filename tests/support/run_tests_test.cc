// ctest counts a test as skipped only when the test itself skipped: never for words in its
// output (a failing test that shows a child's "[  SKIPPED ]" line, a log), and a child's skip
// in a rerun (own_process.h) is the test's skip, with the child's reason.
#include "tests/support/run_tests.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/machine_fixture.h"
#include "tests/support/own_process.h"
#include "tests/support/process_runner.h"

namespace {

// ctest's verdict of the test `name` in its output: the word after "<name> ....." on its
// result line ("Passed", "Skipped", "Failed"), or "" when there is no such line. (No
// std::regex: g++ 12 warns inside it under the sanitizers.)
std::string CtestVerdict(const std::string& out, const std::string& name) {
  const std::string key = ": " + name + " ";
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
    std::size_t begin = at + key.size();
    while (begin < out.size() && (out[begin] == '.' || out[begin] == ' ' || out[begin] == '*')) ++begin;
    std::size_t end = begin;
    while (end < out.size() && std::isalpha(static_cast<unsigned char>(out[end])) != 0) ++end;
    if (end > begin) return out.substr(begin, end - begin);
  }
  return "";
}

namespace fs = std::filesystem;

// Set for the probes' runs: only then do they exist, so that neither a whole run nor ctest's
// list has them.
constexpr char kProbeEnv[] = "KORVANE_SKIP_PROBE";
// Set in a probe's rerun: the child's part.
constexpr char kChildEnv[] = "KORVANE_SKIP_PROBE_CHILD";
constexpr char kChildReason[] = "the child's own reason: no device here";

// The line GoogleTest ends a skipped test with, printed by tests that did not skip.
void PrintSkipLine() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::printf("[  SKIPPED ] %s.%s (0 ms)\n", test->test_suite_name(), test->name());
  std::fflush(stdout);
}

bool InChild() { return std::getenv(kChildEnv) != nullptr; }
void Rerun() { korvane::testing::RerunCurrentTest({}, std::string(kChildEnv) + "=1", "the probe's child"); }

class Probe : public ::testing::Test {
 public:
  explicit Probe(void (*body)()) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  void (*body_)();
};

struct ProbeCase {
  const char* name;
  void (*body)();
};
const ProbeCase kProbes[] = {
    {"Skips", [] { GTEST_SKIP() << "its own reason"; }},
    {"PassesPrintingASkipLine", [] { PrintSkipLine(); }},
    {"FailsPrintingASkipLine",
     [] {
       PrintSkipLine();
       ADD_FAILURE() << "a failure";
     }},
    {"ChildSkips",
     [] {
       if (!InChild()) return Rerun();
       GTEST_SKIP() << kChildReason;
     }},
    {"ChildFailsPrintingASkipLine",
     [] {
       if (!InChild()) return Rerun();
       PrintSkipLine();
       ADD_FAILURE() << "a failure in the child";
     }},
    {"ChildSkipsThenTheTestFails",
     [] {
       if (InChild()) GTEST_SKIP() << kChildReason;
       Rerun();
       ADD_FAILURE() << "a failure after the child's skip";
     }},
};

[[maybe_unused]] const bool kRegistered = [] {
  if (std::getenv(kProbeEnv) == nullptr) return false;
  for (const ProbeCase& probe : kProbes) {
    ::testing::RegisterTest("SkipProbe", probe.name, nullptr, nullptr, __FILE__, __LINE__,
                            [body = probe.body]() -> ::testing::Test* { return new Probe(body); });
  }
  return true;
}();

korvane::testing::ProcessResult RunProbes(const std::string& filter) {
  ::setenv(kProbeEnv, "1", 1);
  const korvane::testing::ProcessResult run =
      korvane::testing::RunProcess({korvane::testing::SelfPath(), "--gtest_filter=SkipProbe." + filter});
  ::unsetenv(kProbeEnv);
  return run;
}

// A child's skip is the test's skip, told by the exit code, and the test says the child's
// reason; a failure after it still fails the test.
TEST(RunTestsTest, ChildsSkipSkipsTheTestWithTheChildsReason) {
  const korvane::testing::ProcessResult skipped = RunProbes("ChildSkips");
  EXPECT_EQ(skipped.exit_code, korvane::testing::kSkippedExitCode) << skipped.out << skipped.err;
  EXPECT_NE(skipped.out.find(std::string("the probe's child skipped: ") + kChildReason), std::string::npos)
      << skipped.out;
  const korvane::testing::ProcessResult failed = RunProbes("ChildSkipsThenTheTestFails");
  EXPECT_EQ(failed.exit_code, 1) << failed.out << failed.err;
}

// The verdict ctest gives each probe, run with the properties that this build gives its own
// cases (read back from ctest here, as this test's own).
TEST(RunTestsTest, CtestCountsOnlyATestsOwnSkipAsASkip) {
  const std::string ctest = KORVANE_CTEST_COMMAND;
  const korvane::testing::ProcessResult shown =
      korvane::testing::RunProcess({ctest, "--test-dir", KORVANE_BINARY_DIR, "--show-only=json-v1", "-R",
                                    "^RunTestsTest\\.CtestCountsOnlyATestsOwnSkipAsASkip$"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  const nlohmann::json tests = nlohmann::json::parse(shown.out, nullptr, false).value("tests", nlohmann::json());
  ASSERT_EQ(tests.size(), 1u) << "this test is not among the build's ctest cases:\n" << shown.out;
  // The properties that decide a verdict, as ctest holds them for this test.
  std::string verdict_properties;
  for (const nlohmann::json& property : tests[0]["properties"]) {
    const std::string name = property["name"];
    if (name != "SKIP_RETURN_CODE" && name != "SKIP_REGULAR_EXPRESSION" && name != "PASS_REGULAR_EXPRESSION" &&
        name != "FAIL_REGULAR_EXPRESSION" && name != "WILL_FAIL") {
      continue;
    }
    verdict_properties += " " + name;
    const nlohmann::json values = property["value"].is_array() ? property["value"] : nlohmann::json::array({property["value"]});
    for (const nlohmann::json& value : values) {
      verdict_properties += " [==[" + (value.is_string() ? value.get<std::string>() : value.dump()) + "]==]";
    }
  }

  struct Row {
    const char* filter;
    const char* verdict;  // as ctest prints it
  };
  const Row rows[] = {
      {"Skips", "Skipped"},
      {"ChildSkips", "Skipped"},
      {"PassesPrintingASkipLine", "Passed"},
      {"Skips:SkipProbe.PassesPrintingASkipLine", "Passed"},
      {"FailsPrintingASkipLine", "Failed"},
      {"ChildFailsPrintingASkipLine", "Failed"},
      {"ChildSkipsThenTheTestFails", "Failed"},
  };
  const std::string dir = korvane::testing::MakeTempDir("korvane-skip-verdict");
  {
    std::ofstream file(dir + "/CTestTestfile.cmake");
    for (std::size_t i = 0; i < std::size(rows); ++i) {
      const std::string name = "row" + std::to_string(i);
      file << "add_test(" << name << " [==[" << korvane::testing::SelfPath() << "]==] [==[--gtest_filter=SkipProbe."
           << rows[i].filter << "]==])\n"
           << "set_tests_properties(" << name << " PROPERTIES ENVIRONMENT " << kProbeEnv << "=1"
           << verdict_properties << ")\n";
    }
  }
  const korvane::testing::ProcessResult run = korvane::testing::RunProcess({ctest, "--test-dir", dir});
  std::error_code ec;
  fs::remove_all(dir, ec);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].filter);
    const std::string verdict = CtestVerdict(run.out, "row" + std::to_string(i));
    ASSERT_FALSE(verdict.empty()) << run.out << run.err;
    EXPECT_EQ(verdict, rows[i].verdict) << run.out;
  }
}

}  // namespace
