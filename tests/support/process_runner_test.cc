// The child-process helper that GUI and process tests lean on: a restarted child is a new,
// running child, and no child outlives the thread or the process that started it.
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/child_sanitizer_reports.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/wait_until.h"

namespace {

using korvane::testing::ChildProcess;
using std::chrono::seconds;

TEST(ChildProcessTest, StartAgainRunsANewChildThatIsWaitedForAndKilled) {
  ChildProcess child;
  ASSERT_TRUE(child.Start({"/bin/sh", "-c", "exit 3"}));
  ASSERT_EQ(child.Wait(seconds(30)), 3);
  EXPECT_FALSE(child.Running());

  // The second child is not taken for the first, ended one.
  ASSERT_TRUE(child.Start({"/bin/sleep", "60"}));
  EXPECT_TRUE(child.Running());
  EXPECT_EQ(child.Wait(std::chrono::milliseconds(200)), std::nullopt);
  const pid_t second = child.pid();

  // Started again while it still runs: the running one is killed and reaped first.
  ASSERT_TRUE(child.Start({"/bin/sh", "-c", "exit 4"}));
  EXPECT_NE(child.pid(), second);
  EXPECT_NE(::kill(second, 0), 0);  // gone, not even a zombie
  EXPECT_EQ(child.Wait(seconds(30)), 4);
}

TEST(ChildProcessTest, AProgramThatCannotRunIsNotStarted) {
  ChildProcess child;
  EXPECT_FALSE(child.Start({"/nonexistent/korvane-no-such-program"}));
  EXPECT_FALSE(child.started());
  EXPECT_FALSE(child.Running());
  EXPECT_TRUE(child.Start({"sh", "-c", "exit 0"}));  // a bare name is searched in PATH
  EXPECT_EQ(child.Wait(seconds(30)), 0);
}

TEST(ChildProcessTest, AChildDiesWithTheThreadThatStartedIt) {
  ChildProcess child;
  std::thread([&] { ASSERT_TRUE(child.Start({"/bin/sleep", "60"})); }).join();
  EXPECT_EQ(child.Wait(seconds(30)), -1);
  EXPECT_EQ(child.term_signal(), SIGKILL);
}

// Set in the test process that the next test kills: where it writes its own child's pid.
constexpr char kPidFileEnv[] = "KORVANE_CAPTURED_CHILD_PID_FILE";

// A captured child (the constructor's) outlives no test process, however that one ends: here
// the test binary runs itself as the process that starts one and is then killed from outside.
TEST(ChildProcessTest, ACapturedChildDiesWithTheTestProcessKilledFromOutside) {
  if (const char* pid_file = std::getenv(kPidFileEnv)) {  // the process that is killed
    ChildProcess captured({"/bin/sleep", "600"});
    ASSERT_TRUE(captured.started());
    std::ofstream(std::string(pid_file) + ".new") << captured.pid();
    std::filesystem::rename(std::string(pid_file) + ".new", pid_file);
    captured.Wait();  // until this process is killed
    return;
  }
  // This process adopts what the killed one leaves, so that the orphan's end is seen here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct NoLongerSubreaper {
    ~NoLongerSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } restore;
  const std::string dir = korvane::testing::MakeTempDir("korvane-killed-parent");
  const std::string pid_file = dir + "/pid";
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  ChildProcess parent;
  // Its temporary folders (its children's sanitizer reports, its child's output) are made in
  // this test's folder: killed, it removes none of them itself.
  ASSERT_TRUE(parent.Start({korvane::testing::SelfPath(),
                            std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                           korvane::testing::ChildIo{{}, {std::string(kPidFileEnv) + "=" + pid_file, "TMPDIR=" + dir}}));
  pid_t orphan = 0;
  ASSERT_TRUE(parent.WaitFor([&] { return (std::ifstream(pid_file) >> orphan) && orphan > 0; }, seconds(30)))
      << "the killed process never started its child";
  parent.Signal(SIGKILL);
  EXPECT_EQ(parent.Wait(seconds(30)), -1);

  int status = 0;
  const bool ended =
      korvane::testing::WaitUntil([&] { return ::waitpid(orphan, &status, WNOHANG) == orphan; }, seconds(30));
  if (!ended) {
    ::kill(orphan, SIGKILL);
    ::waitpid(orphan, &status, 0);
  }
  EXPECT_TRUE(ended) << "the captured child outlived the process that started it";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  std::filesystem::remove_all(dir);
}

// Every sanitizer a child may carry is told where to write its report, whatever the child
// does with its output, and the report is found there (once) for the end of the run.
TEST(ChildSanitizerReportsTest, AReportWrittenWhereAChildsSanitizerWritesIsFoundOnce) {
  EXPECT_TRUE(korvane::testing::TakeChildSanitizerReports().empty());
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    SCOPED_TRACE(name);
    // As the runtime does: the last log_path of the options, with ".<pid>" appended.
    const std::string script = std::string("o=$") + name + "; p=${o##*log_path=}; p=${p%%:*}; " +
                               "echo \"runtime error: from $$\" > \"$p.$$\"";
    ChildProcess child;
    ASSERT_TRUE(child.Start({"/bin/sh", "-c", script}));  // its own output to /dev/null
    ASSERT_EQ(child.Wait(seconds(30)), 0);
    const auto reports = korvane::testing::TakeChildSanitizerReports();
    ASSERT_EQ(reports.size(), 1u);
    const std::string pid = std::to_string(child.pid());
    EXPECT_EQ(reports[0], "report." + pid + ":\nruntime error: from " + pid + "\n");
    EXPECT_TRUE(korvane::testing::TakeChildSanitizerReports().empty());
  }
}

}  // namespace
