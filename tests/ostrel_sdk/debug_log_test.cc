// The debug log: line format, rotation, the writer's stop. The log lives beside the
// executable, so the end-to-end cases copy this test binary into a fresh folder and run it
// there as a child that logs and exits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ostrel_sdk/src/report/utils/log/log_format.h"
#include "ostrel_sdk/src/report/utils/log/log_stream.h"
#include "platform/internal/machine_test_helper.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/planted_file.h"
#include "tests/support/process_runner.h"
#include "tests/support/run_tests.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::MachineTest;

Ostrel::LogRecord Record(std::int32_t level, const char* file, const char* function, int line,
                         std::uint32_t tid) {
  Ostrel::LogRecord r{};
  r.level = level;
  std::strncpy(r.file, file, sizeof r.file - 1);
  std::strncpy(r.function, function, sizeof r.function - 1);
  r.line = line;
  r.thread_id = tid;
  return r;
}

TEST(LogFormat, TimeAndPrefixOfEachLevel) {
  Ostrel::LocalTimeRecord t{};
  t.year = 2026;
  t.month = 3;
  t.day = 7;
  t.hour = 4;
  t.minute = 5;
  t.second = 9;
  t.millisecond = 42;
  EXPECT_EQ(Ostrel::FormatLogTime(t), "2026-03-07 04:05:09:042");

  struct Case {
    std::int32_t level;
    const char* file;
    const char* expected;
  } cases[] = {
      {0, "C:\\src\\logger.cc", " [tid=7][Info][logger.cc:F::G@:12] "},
      {1, "ostrel_sdk/src/report/storage.cc", " [tid=7][Info][storage.cc:F::G@:12] "},
      {2, "storage", " [tid=7][Warn][storage:F::G@:12] "},
      {3, "a/b\\c.cc", " [tid=7][Error][c.cc:F::G@:12] "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Ostrel::FormatRecordPrefix(Record(c.level, c.file, "F::G", 12, 7)), c.expected);
  }
}

TEST(LogFormat, LongPrefixIsCutTo511AndLineEndsInCrLf) {
  std::string function(300, 'f');
  Ostrel::LogRecord r = Record(1, std::string(250, 'x').c_str(), function.c_str(), 1, 1);
  EXPECT_EQ(Ostrel::FormatRecordPrefix(r).size(), 511u);
  r = Record(3, "x.cc", "F", 1, 1);
  r.text = u"caf\u00e9";
  const std::string line = Ostrel::FormatRecordLine(r);
  EXPECT_EQ(line.substr(23), " [tid=1][Error][x.cc:F@:1] caf\xC3\xA9\r\n");
}

TEST(LogFormat, RotatesOnlyPastEightMiB) {
  const std::pair<std::int64_t, bool> cases[] = {
      {0, false}, {0x7FFFFF, false}, {0x800000, false}, {0x800001, true}, {0x1000000, true}};
  for (const auto& [position, rotate] : cases) {
    SCOPED_TRACE(position);
    EXPECT_EQ(Ostrel::PastRotateSize(position), rotate);
  }
}

// The child: logs as the mode says and returns from main, so the logger stops at exit.
std::string argv0_dir;

// Destroyed after the logger when made before it: its statement meets a stopped logger.
struct LateLogger {
  ~LateLogger() { OSTREL_LOG(3, "Child::Late") << "after stop"; }
};

int RunChild(const std::string& mode) {
  if (mode == "off") Ostrel::SetLogOff();
  if (mode == "late") {
    static LateLogger late;
    OSTREL_LOG(1, "Child::One") << "hello world";
    return 0;
  }
  if (mode == "rotate") {
    // Logs once, waits until the writer has moved the full log to its backup, logs again.
    OSTREL_LOG(1, "Child::One") << "before";
    const fs::path backup = fs::path(argv0_dir) / "ostrel_report.log.bak";
    korvane::testing::WaitUntil(
        [&] {
          std::error_code ec;
          const std::uintmax_t size = fs::file_size(backup, ec);
          return !ec && size > static_cast<std::uintmax_t>(Ostrel::kLogRotateSize);
        },
        std::chrono::seconds(10), std::chrono::milliseconds(1));
    OSTREL_LOG(1, "Child::One") << "after";
    return 0;
  }
  if (mode == "gone") {
    // Logs, then loads another machine and removes it while the logger still runs, as each
    // test of a whole run loads its own machine and removes it before the process ends.
    OSTREL_LOG(1, "Child::One") << "hello world";
    // The writer opens the log with its first batch; only the end may meet the next machine.
    const fs::path log = fs::path(argv0_dir) / "ostrel_report.log";
    korvane::testing::WaitUntil(
        [&] { return MachineTest::ReadFile(log.string()).find("] hello world\r\n") != std::string::npos; },
        std::chrono::seconds(10), std::chrono::milliseconds(1));
    const std::string next = std::string(std::getenv("KORVANE_MACHINE")) + "/next";
    fs::create_directories(next);
    ::setenv("KORVANE_MACHINE", next.c_str(), 1);
    platform::internal::MachineTestHelper::Reload();
    std::error_code ec;
    fs::remove_all(next, ec);
    return ec ? 1 : 0;
  }
  if (mode == "one" || mode == "off") {
    OSTREL_LOG(1, "Child::One") << "hello " << std::string("world");
    return 0;
  }
  // "threads": two threads log in turn; then the main thread logs after both.
  OSTREL_LOG(1, "Child::Main") << "first";
  auto worker = [](const char* name) {
    for (int i = 0; i < 50; ++i) OSTREL_LOG(2, "Child::Worker") << name << " " << std::to_string(i);
  };
  std::thread a(worker, "a");
  a.join();
  std::thread b(worker, "b");
  b.join();
  OSTREL_LOG(3, "Child::Main") << "last";
  return 0;
}

class DebugLogTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    bin_ = machine_dir() + "/bin";
    fs::create_directories(bin_);
    std::error_code ec;
    fs::create_hard_link(korvane::testing::SelfPath(), bin_ + "/child", ec);
    if (ec) fs::copy_file(korvane::testing::SelfPath(), bin_ + "/child");
  }
  void RunChild(const std::string& mode) {
    auto result = korvane::testing::RunProcess({bin_ + "/child", "--log-child", mode});
    ASSERT_EQ(result.exit_code, 0) << result.err;
  }
  std::string LogPath() const { return bin_ + "/ostrel_report.log"; }
  // Lines without their CR LF; fails when a line lacks the CR.
  std::vector<std::string> LogLines(const std::string& path) {
    std::vector<std::string> lines;
    const std::string text = ReadFile(path);
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find("\r\n", at);
      if (end == std::string::npos) {
        ADD_FAILURE() << "line without CR LF: " << text.substr(at);
        break;
      }
      lines.push_back(text.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }
  std::string bin_;
};

std::string TidOf(const std::string& line) {
  const std::size_t at = line.find("[tid=");
  return at == std::string::npos ? "" : line.substr(at + 5, line.find(']', at) - at - 5);
}

TEST_F(DebugLogTest, WriterJoinedAtExitWritesEveryRecordInQueueOrderThenEnd) {
  RunChild("threads");
  const std::vector<std::string> lines = LogLines(LogPath());
  ASSERT_EQ(lines.size(), 1u + 1 + 100 + 1 + 1);
  EXPECT_NE(lines[0].find("][Info][logger.cc:Ostrel::Logger::Start@:"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("] Start...")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("][Info][debug_log_test.cc:Child::Main@:" +
                                 lines[1].substr(lines[1].find("@:") + 2, lines[1].find("] ") -
                                                                              lines[1].find("@:") - 2) +
                                 "] first"))
      << lines[1];
  for (int i = 0; i < 100; ++i) {
    const std::string& line = lines[2 + i];
    SCOPED_TRACE(line);
    const std::string want = std::string(i < 50 ? "a " : "b ") + std::to_string(i % 50);
    EXPECT_TRUE(line.ends_with("] " + want));
    EXPECT_NE(line.find("][Warn][debug_log_test.cc:Child::Worker@:"), std::string::npos);
    EXPECT_EQ(TidOf(line), TidOf(lines[i < 50 ? 2 : 52]));
  }
  EXPECT_NE(TidOf(lines[2]), TidOf(lines[52]));
  EXPECT_NE(TidOf(lines[2]), TidOf(lines[1]));
  EXPECT_TRUE(lines[102].ends_with("] last")) << lines[102];
  EXPECT_NE(lines[102].find("[Error]"), std::string::npos);
  EXPECT_EQ(lines[103].size(), 23u + 7) << lines[103];
  EXPECT_TRUE(lines[103].ends_with(" End...")) << lines[103];
}

TEST_F(DebugLogTest, LogOffCreatesNoFile) {
  RunChild("off");
  EXPECT_FALSE(fs::exists(LogPath()));
}

TEST_F(DebugLogTest, StatementAfterTheLoggerStoppedDoesNothing) {
  RunChild("late");
  const std::vector<std::string> lines = LogLines(LogPath());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].ends_with("] hello world"));
  EXPECT_TRUE(lines[2].ends_with(" End..."));
}

TEST_F(DebugLogTest, AppendsToAnEarlierRun) {
  RunChild("one");
  RunChild("one");
  const std::vector<std::string> lines = LogLines(LogPath());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines[3].ends_with("] Start..."));
  EXPECT_TRUE(lines[4].ends_with("] hello world"));
}

// The logger's end looks nothing up by name (the log's size comes from its own handle): with
// the machine gone before the process ends, nothing of it is made again.
TEST_F(DebugLogTest, EndOfTheRunMakesNothingWhereTheMachineWas) {
  RunChild("gone");
  EXPECT_FALSE(fs::exists(machine_dir() + "/next")) << "the end of the run made the machine's folder again";
}

// The log lies beside the executable, often in a folder others may write. A second name of
// another user's file, or a pipe whose buffer is full, at its name is replaced by the
// library's own log: never written or waited on, and the run ends.
TEST_F(DebugLogTest, WhatOthersPutAtTheLogIsReplacedNeverWritten) {
  using korvane::testing::Planted;
  for (const Planted kind : {Planted::kHardLink, Planted::kFullPipe}) {
    SCOPED_TRACE(korvane::testing::PlantedName(kind));
    korvane::testing::PlantedFile planted(kind, LogPath(), machine_dir() + "/other/system.dll");
    ASSERT_TRUE(planted.ok()) << planted.error();
    korvane::testing::ChildProcess child({bin_ + "/child", "--log-child", "one"});
    const std::optional<int> code = child.Wait(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value()) << "the child never ended";
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(korvane::testing::IsOwnFile(LogPath()));
    const std::vector<std::string> lines = LogLines(LogPath());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].ends_with("] hello world"));
    EXPECT_TRUE(planted.Untouched());
  }
}

TEST_F(DebugLogTest, LogPastEightMiBMovesToBakReplacingTheOldBackup) {
  WriteFile(LogPath(), std::string(Ostrel::kLogRotateSize, 'x'));
  WriteFile(LogPath() + ".bak", "old backup");
  RunChild("one");
  const std::string backup = ReadFile(LogPath() + ".bak");
  ASSERT_GT(backup.size(), static_cast<std::size_t>(Ostrel::kLogRotateSize));
  EXPECT_EQ(backup.find_first_not_of('x'), static_cast<std::size_t>(Ostrel::kLogRotateSize));
  EXPECT_EQ(backup.find("old backup"), std::string::npos);
  // Rotated after the first batch (the rest, at least the End line, in a new file) or, when
  // the writer took everything in one batch, at stop (no new file).
  const bool rest = fs::exists(LogPath());
  const std::vector<std::string> lines = LogLines(rest ? LogPath() : LogPath() + ".bak");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with(" End..."));
  const std::string both = backup + (rest ? ReadFile(LogPath()) : "");
  EXPECT_NE(both.find("] Start...\r\n"), std::string::npos);
  EXPECT_NE(both.find("] hello world\r\n"), std::string::npos);
}

TEST_F(DebugLogTest, RotationMidRunStartsAFreshFile) {
  WriteFile(LogPath(), std::string(Ostrel::kLogRotateSize, 'x'));
  RunChild("rotate");
  // The writer moves the log aside after the batch that took it past the size: that batch
  // holds "Start..." and, when the writer took both at once, "before". What comes after the
  // move ("after" always: the child logs it once the backup is there) is in a fresh file.
  const std::string backup = ReadFile(LogPath() + ".bak");
  EXPECT_NE(backup.find("] Start...\r\n"), std::string::npos);
  EXPECT_EQ(backup.find("] after\r\n"), std::string::npos);
  const bool before_moved = backup.find("] before\r\n") != std::string::npos;
  const std::vector<std::string> lines = LogLines(LogPath());
  ASSERT_EQ(lines.size(), before_moved ? 2u : 3u) << "backup holds \"before\": " << before_moved;
  if (!before_moved) {
    EXPECT_TRUE(lines[0].ends_with("] before"));
  }
  EXPECT_TRUE(lines[lines.size() - 2].ends_with("] after"));
  EXPECT_TRUE(lines.back().ends_with(" End..."));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--log-child") == 0) {
    argv0_dir = fs::path(argv[0]).parent_path().string();
    return RunChild(argv[2]);
  }
  return korvane::testing::RunTests(argc, argv);
}
