// A server that claims ten terabytes: the download plans about a million slices and logs
// their table as one message before its first slice is asked for. The slices' requests are
// refused, so nothing is written, and the test ends the fetch once the table is out.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <string>

#include "tests/fixtures/download_server.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"

namespace {

using korvane::testing::ChildProcess;
using korvane::testing::DownloadServer;

constexpr std::int64_t kSize = 10'000'000'000'000;
constexpr std::int64_t kSliceSize = 10485760;  // the automatic plan's slices above 15 MiB

// The table as the automatic plan makes it: one line per slice, counted from 1.
std::string ExpectedTable(std::int64_t size) {
  std::string table;
  table.reserve(static_cast<std::size_t>(size / kSliceSize + 1) * 64);
  char line[128];
  int index = 1;
  for (std::int64_t begin = 0; begin < size; begin += kSliceSize, ++index) {
    std::int64_t end = std::min(begin + kSliceSize, size) - 1;
    int n = std::snprintf(line, sizeof line, "<%d> [%lld~%lld] (%lld), Disk: 0, Buffer: 0\r\n", index,
                          static_cast<long long>(begin), static_cast<long long>(end),
                          static_cast<long long>(end - begin + 1));
    table.append(line, static_cast<std::size_t>(n));
  }
  return table;
}

class FetchHugeClaimTest : public korvane::testing::MachineTest {};

TEST_F(FetchHugeClaimTest, SliceTableOfTenTerabytesIsLoggedWhole) {
  DownloadServer server(DownloadServer::Config{.size = kSize});
  ASSERT_NE(server.port(), 0);
  server.AddFault(DownloadServer::Fault{.kind = DownloadServer::Fault::Kind::kStatus, .status = 503});
  ChildProcess fetch({TESSEL_FETCH_PATH, server.Url(), "C:\\dl\\huge.bin", "--verbose"});
  ASSERT_TRUE(fetch.started());
  const std::string before = "File size: 10000000000000.\nContent MD5: .\nRedirect URL: .\n";
  const std::string after = "Disk cache per slice: ";
  // A bound of its own, well below the test's time-out: a table that is built or logged in
  // more than linear time takes hours, and fails here as that, with tessel-fetch killed.
  const bool logged =
      fetch.WaitFor([&] { return fetch.Err().find(after) != std::string::npos; }, std::chrono::seconds(100));
  const bool still_running = fetch.Running();
  fetch.Kill(SIGKILL);
  fetch.Wait();
  ASSERT_TRUE(logged) << (still_running ? "the slice table was not out after 100 s: built or logged in more than "
                                          "linear time? What was logged: "
                                        : "tessel-fetch ended before the table: ")
                      << fetch.Err().substr(0, 2000);

  const std::string err = fetch.Err();
  const std::size_t at = err.find(before);
  ASSERT_NE(at, std::string::npos) << err.substr(0, 2000);
  const std::string table = ExpectedTable(kSize);
  EXPECT_TRUE(table.ends_with("<953675> [9999996682240~9999999999999] (3317760), Disk: 0, Buffer: 0\r\n"));
  const std::size_t from = at + before.size();
  EXPECT_TRUE(err.compare(from, table.size(), table) == 0)
      << "first table line: " << err.substr(from, err.find('\n', from) - from);
  // Then the check of what is already there (nothing), and the first share of the cache.
  const std::string next = "Slices total size(0) not qualified(10000000000000).\n" + after;
  EXPECT_EQ(err.compare(from + table.size(), next.size(), next), 0) << err.substr(from + table.size(), 200);
  for (const auto& get : server.Gets()) EXPECT_EQ(get.status, 503) << get.range;
}

}  // namespace
