// tessel-fetch's options: --slice-size splits the file into slices of that many bytes, and
// malformed values are usage errors that fetch nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/download_server.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"

namespace {

using korvane::testing::DownloadServer;
using korvane::testing::MakeContent;
using korvane::testing::RunProcess;

// Runs tessel-fetch as a child process against a local download server and checks its command
// line. A given --slice-size yields one ranged GET per slice of that many bytes. Each malformed
// value instead exits with code 2 and the usage text, before any request is made or the target
// file exists.
class FetchOptionsTest : public korvane::testing::MachineTest {};

TEST_F(FetchOptionsTest, SliceSizeCutsTheFileIntoSlicesOfThatSize) {
  // 2 MiB plus 1000 bytes: two whole 1 MiB slices, then a last slice of 1000 bytes, bytes 2097152
  // to 2098151.
  constexpr std::int64_t kSize = 2 * 1048576 + 1000;
  DownloadServer server(DownloadServer::Config{.size = kSize});
  ASSERT_NE(server.port(), 0);
  std::string target = HostPath(u"C:\\dl\\sliced.bin");
  auto r = RunProcess({TESSEL_FETCH_PATH, server.Url(), target, "--threads", "2", "--slice-size", "1048576"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "SUCCESSED\n");
  EXPECT_TRUE(ReadFile(target) == MakeContent(kSize));
  std::set<std::string> ranges;
  for (const auto& g : server.Gets()) {
    // A set, so the order in which the two threads ask, and any repeated range, make no
    // difference; GETs without a Range header are left out.
    if (g.method == "GET" && !g.range.empty()) ranges.insert(g.range);
  }
  EXPECT_EQ(ranges, (std::set<std::string>{"bytes=0-1048575", "bytes=1048576-2097151", "bytes=2097152-2098151"}));
}

TEST_F(FetchOptionsTest, MalformedSliceSizeIsAUsageError) {
  DownloadServer server;
  ASSERT_NE(server.port(), 0);
  std::string target = HostPath(u"C:\\dl\\never.bin");
  // Zero, a negative number, a unit suffix and an empty string are each refused.
  for (const char* value : {"0", "-5", "1M", ""}) {
    SCOPED_TRACE(std::string("--slice-size '") + value + "'");
    auto r = RunProcess({TESSEL_FETCH_PATH, server.Url(), target, "--slice-size", value});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("usage: tessel-fetch"), std::string::npos);
  }
  // Checked after all four runs: no request reached the server and no target was made.
  EXPECT_TRUE(server.Gets().empty());
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
