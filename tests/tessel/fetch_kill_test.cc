// tessel-fetch killed with SIGKILL at seeded pseudo-random moments, before and after its
// first index write, then run again until it succeeds: the file is byte-identical every time.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/fixtures/download_server.h"
#include "tests/support/machine_fixture.h"

namespace {

using korvane::testing::DownloadServer;
using korvane::testing::MakeContent;

// Three slices (10, 10 and 1 MiB) at 800 KiB/s per connection: a whole run lasts about 13 s,
// longer than the 10 s after which the first index file is written.
constexpr std::int64_t kSize = 22020096;
constexpr std::int64_t kRate = 819200;
constexpr int kRounds = 4;

struct Outcome {
  bool exited = false;  // ended by itself, not by our kill
  int status = -1;
  std::string output;
};

class FetchKillTest : public korvane::testing::MachineTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  // Runs tessel-fetch; kills it after `kill_after` unless it ends first (-1: never kills,
  // waits up to `limit`).
  Outcome RunFetch(const std::string& url, const std::string& file, std::chrono::milliseconds kill_after,
                   std::chrono::milliseconds limit) {
    std::string out_path = machine_dir() + "/fetch.out";
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) ::dup2(fd, 1);
      ::execl(TESSEL_FETCH_PATH, TESSEL_FETCH_PATH, url.c_str(), file.c_str(), "--threads", "3", nullptr);
      ::_exit(127);
    }
    Outcome outcome;
    auto began = std::chrono::steady_clock::now();
    auto deadline = began + (kill_after.count() >= 0 ? kill_after : limit);
    for (;;) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        outcome.exited = true;
        outcome.status = status;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        outcome.status = status;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    outcome.output = ReadFile(out_path);
    return outcome;
  }
};

TEST_P(FetchKillTest, KilledAndRerunUntilDoneGivesIdenticalFile) {
  DownloadServer server(DownloadServer::Config{.size = kSize, .throttle_bytes_per_second = kRate});
  ASSERT_NE(server.port(), 0);
  std::string target = HostPath(u"C:\\dl\\file.bin");
  std::mt19937 rng(GetParam());
  bool done = false;
  for (int round = 0; round < kRounds && !done; ++round) {
    // Even rounds die before the first index write, odd ones after it.
    std::uniform_int_distribution<int> early(200, 9000), late(11000, 12500);
    std::chrono::milliseconds moment(round % 2 == 0 ? early(rng) : late(rng));
    SCOPED_TRACE("round " + std::to_string(round) + ", kill after " + std::to_string(moment.count()) + " ms");
    Outcome o = RunFetch(server.Url(), target, moment, moment);
    if (o.exited) {
      ASSERT_TRUE(WIFEXITED(o.status));
      ASSERT_EQ(WEXITSTATUS(o.status), 0) << o.output;
      done = true;
    }
  }
  Outcome last = RunFetch(server.Url(), target, std::chrono::milliseconds(-1), std::chrono::seconds(120));
  ASSERT_TRUE(last.exited) << "tessel-fetch did not finish";
  ASSERT_TRUE(WIFEXITED(last.status));
  EXPECT_EQ(WEXITSTATUS(last.status), 0);
  EXPECT_EQ(last.output, "SUCCESSED\n");
  EXPECT_TRUE(ReadFile(target) == MakeContent(kSize));
  EXPECT_FALSE(std::filesystem::exists(target + ".tessel"));
  EXPECT_FALSE(std::filesystem::exists(target + ".tslindex"));
  // Some run went on from an index: it asked for a range that starts inside a slice.
  bool resumed = false;
  for (const auto& r : server.Gets()) {
    if (!r.range.empty() && r.range != "bytes=0-10485759" && r.range != "bytes=10485760-20971519" &&
        r.range != "bytes=20971520-22020095") {
      resumed = true;
    }
  }
  EXPECT_TRUE(resumed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, FetchKillTest, ::testing::Values(11u, 29u));

}  // namespace
