// The child-process helper that GUI and process tests lean on: a restarted child is a new,
// running child, and no child outlives the thread that started it.
#include "tests/support/process_runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/child_sanitizer_reports.h"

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
