// tessel-fetch resuming from a stored index and a partial temp file, killed with SIGKILL at
// seeded pseudo-random moments and run again until it succeeds: every run goes on from the
// index (it never fetches what the index records as done) and the file is byte-identical.
// The index a run writes itself is covered by the download tests (ResumeTest); here the
// index is prepared so that no run has to last until the downloader's first periodic write.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessel/slice_manager.h"
#include "tests/fixtures/download_server.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"

namespace {

using korvane::testing::ChildProcess;
using korvane::testing::DownloadServer;
using korvane::testing::MakeContent;

// Four slices of 1 MiB (the last one shorter); the prepared index holds the first slice
// whole, part of the second and of the fourth, nothing of the third. At 512 KiB/s per
// connection the third slice alone takes 2 s, longer than any kill moment below, so no
// killed run can end by itself.
constexpr std::int64_t kSlice = 1 << 20;
constexpr std::int64_t kSize = 3 * kSlice + 300000;
constexpr std::int64_t kRate = 512 * 1024;
constexpr int kKilledRuns = 3;

struct SliceRecord {
  std::int64_t begin, end, capacity;
};

class FetchKillTest : public korvane::testing::MachineTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  std::vector<std::string> Args(const std::string& url) {
    return {TESSEL_FETCH_PATH, url,           "C:\\dl\\file.bin", "--threads", "3", "--slice-size",
            std::to_string(kSlice), "--verbose"};
  }

  // The index and temp file an interrupted run would leave: the recorded bytes of each slice
  // are the content, every other byte differs from it, so a byte the downloader keeps that it
  // should have fetched (or fetches at the wrong place) shows in the result.
  void PrepareInterruptedRun(const std::string& url, const std::vector<SliceRecord>& slices) {
    std::string content = MakeContent(kSize);
    std::string temp(content.size(), '\0');
    for (std::size_t i = 0; i < content.size(); ++i) temp[i] = static_cast<char>(~content[i]);
    nlohmann::json list = nlohmann::json::array();
    int index = 0;
    for (const SliceRecord& s : slices) {
      std::copy_n(content.begin() + s.begin, s.capacity, temp.begin() + s.begin);
      list.push_back({{"index", ++index}, {"begin", s.begin}, {"end", s.end}, {"capacity", s.capacity}});
    }
    nlohmann::json index_file = {{"update_time", std::time(nullptr)},
                                 {"file_size", kSize},
                                 {"content_md5", ""},
                                 {"url", url},
                                 {"redirect_url", ""},
                                 {"target_tmp_file_path", "C:\\dl\\file.bin.tessel"},
                                 {"slices", list}};
    WriteFile(HostPath(u"C:\\dl\\file.bin.tslindex"), std::string(tessel::kIndexMagic) + index_file.dump());
    WriteFile(HostPath(u"C:\\dl\\file.bin.tessel"), temp);
  }

  // The ranges of what the index leaves to fetch.
  static std::vector<std::string> MissingRanges(const std::vector<SliceRecord>& slices) {
    std::vector<std::string> ranges;
    for (const SliceRecord& s : slices) {
      if (s.capacity < s.end - s.begin + 1) {
        ranges.push_back("bytes=" + std::to_string(s.begin + s.capacity) + "-" + std::to_string(s.end));
      }
    }
    return ranges;
  }
};

TEST_P(FetchKillTest, KilledAndRerunFromStoredIndexGivesIdenticalFile) {
  DownloadServer server(DownloadServer::Config{.size = kSize, .throttle_bytes_per_second = kRate});
  ASSERT_NE(server.port(), 0);
  std::mt19937 rng(GetParam());
  std::uniform_int_distribution<std::int64_t> part(1, kSlice / 2);
  const std::vector<SliceRecord> slices = {
      {0, kSlice - 1, kSlice},
      {kSlice, 2 * kSlice - 1, part(rng)},
      {2 * kSlice, 3 * kSlice - 1, 0},
      {3 * kSlice, kSize - 1, part(rng) % 300000},
  };
  PrepareInterruptedRun(server.Url(), slices);
  const std::vector<std::string> missing = MissingRanges(slices);

  // A request is logged when its answer ends: a killed run's requests may show up during
  // the next run, never as completed.
  std::vector<DownloadServer::Request> gets;
  auto take_gets = [&] {
    for (auto& get : server.Gets()) gets.push_back(std::move(get));
    server.ClearRequests();
  };
  std::uniform_int_distribution<int> moment_ms(50, 1500);
  for (int run = 0; run < kKilledRuns; ++run) {
    std::chrono::milliseconds moment(moment_ms(rng));
    SCOPED_TRACE("run " + std::to_string(run) + ", killed after " + std::to_string(moment.count()) + " ms");
    ChildProcess fetch(Args(server.Url()));
    ASSERT_TRUE(fetch.started());
    std::optional<int> ended = fetch.Wait(moment);
    ASSERT_FALSE(ended.has_value()) << "ended by itself: " << fetch.Out() << fetch.Err();
    fetch.Kill(SIGKILL);
    fetch.Wait();
    ASSERT_EQ(fetch.term_signal(), SIGKILL);
  }

  take_gets();
  std::size_t before_last = gets.size();
  ChildProcess last(Args(server.Url()));
  ASSERT_TRUE(last.started());
  ASSERT_TRUE(last.Wait(std::chrono::seconds(120)).has_value()) << "tessel-fetch did not finish";
  korvane::testing::ProcessResult result = last.Wait();
  take_gets();
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "SUCCESSED\n");
  EXPECT_NE(result.err.find("Load exist slice success.\n"), std::string::npos) << result.err;
  EXPECT_TRUE(ReadFile(HostPath(u"C:\\dl\\file.bin")) == MakeContent(kSize));
  EXPECT_FALSE(std::filesystem::exists(HostPath(u"C:\\dl\\file.bin.tessel")));
  EXPECT_FALSE(std::filesystem::exists(HostPath(u"C:\\dl\\file.bin.tslindex")));
  // Every run went on from the index: nothing it records as done was asked for again, and
  // the last run fetched exactly what it leaves.
  for (const auto& get : gets) {
    EXPECT_NE(std::find(missing.begin(), missing.end(), get.range), missing.end()) << get.range;
  }
  std::vector<std::string> completed;
  for (std::size_t i = before_last; i < gets.size(); ++i) {
    if (gets[i].completed) completed.push_back(gets[i].range);
  }
  std::sort(completed.begin(), completed.end());
  std::vector<std::string> expected = missing;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(completed, expected);
}

INSTANTIATE_TEST_SUITE_P(Seeds, FetchKillTest, ::testing::Values(11u, 29u));

}  // namespace
