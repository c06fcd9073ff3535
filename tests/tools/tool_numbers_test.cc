// Numbers on the tools' command lines: out of range, signed, padded or wrapped values are
// usage errors (the usage line, exit 2), and the ends of each range are taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"
#include "tools/arg_number.h"

namespace {

using korvane::testing::RunProcess;

// Each row gives the text, the bounds and the expected result, where nullopt means refused.
TEST(ArgNumber, DigitsWithinTheRangeOnly) {
  struct Row {
    const char* text;
    std::int64_t min, max;
    std::optional<std::int64_t> value;
  };
  // "4294967297" is 2^32+1 and is refused for being above 100 instead of wrapping to 1. Leading
  // zeros are accepted, so "007" gives 7.
  const Row rows[] = {
      {"1", 1, 100, 1},
      {"100", 1, 100, 100},
      {"007", 1, 100, 7},
      {"0", 1, 100, std::nullopt},
      {"101", 1, 100, std::nullopt},
      {"4294967297", 1, 100, std::nullopt},
      {"99999999999999999999999999", 1, INT64_MAX, std::nullopt},
      {"9223372036854775807", 0, INT64_MAX, INT64_MAX},
      {"-1", 0, 100, std::nullopt},
      {"+5", 0, 100, std::nullopt},
      {" 5", 0, 100, std::nullopt},
      {"5 ", 0, 100, std::nullopt},
      {"5k", 0, 100, std::nullopt},
      {"0x10", 0, 100, std::nullopt},
      {"", 0, 100, std::nullopt},
      // Maxima below 9: a single digit past the maximum is refused too.
      {"7", 0, 5, std::nullopt},
      {"6", 0, 5, std::nullopt},
      {"5", 0, 5, 5},
      {"0", 0, 5, 0},
      {"9", 0, 8, std::nullopt},
      {"8", 0, 8, 8},
      {"1", 0, 0, std::nullopt},
      {"0", 0, 0, 0},
      {"27", 0, 5, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(tools::ParseArgNumber(row.text, row.min, row.max), row.value);
  }
  // A null pointer is refused like the empty string.
  EXPECT_EQ(tools::ParseArgNumber(nullptr, 0, 1), std::nullopt);
}

// The fixture supplies machine_dir, WriteFile and ReadFile.
class ToolNumbers : public korvane::testing::MachineTest {};

TEST_F(ToolNumbers, OutOfRangeNumbersGiveTheUsageLine) {
  const std::string in = machine_dir() + "/in.bin";
  const std::string out = machine_dir() + "/out.bin";
  WriteFile(in, "installer");
  const std::string url = "http://127.0.0.1:9/file.bin";
  const std::string file = "C:\\dl\\file.bin";
  // Each lambda builds one tool's command line with only the number under test varying.
  auto fetch = [&](const char* n) { return std::vector<std::string>{TESSEL_FETCH_EXE, url, file, "--threads", n}; };
  auto stamp = [&](const char* n) {
    return std::vector<std::string>{KORVANE_STAMP_EXE, in, out, "--json", "{}", "--pad", n};
  };
  auto send = [&](const char* n) {
    return std::vector<std::string>{OSTREL_SEND_EXE, "--host", "127.0.0.1", "--port", n, "dt_imp"};
  };
  const std::vector<std::vector<std::string>> refused = {
      fetch("4294967297"), fetch("0"), fetch("-1"), fetch("101"), fetch("+4"), fetch(" 4"), fetch("4x"), fetch(""),
      stamp("0"), stamp("-1"), stamp("-18446744073709551615"), stamp("1048577"), stamp("16k"), stamp(" 16"),
      send("0"), send("65536"), send("-1"), send("-18446744073709551615"), send("4294967376"), send("80 "),
  };
  for (const auto& args : refused) {
    // Labels a failure with the executable's base name, the number and the flag before it.
    SCOPED_TRACE(args[0].substr(args[0].rfind('/') + 1) + " " + args.back() + " / " + args[args.size() - 2]);
    auto result = RunProcess(args);
    EXPECT_EQ(result.exit_code, 2);
    // rfind with position 0 checks only whether stderr starts with "usage: ".
    EXPECT_EQ(result.err.rfind("usage: ", 0), 0u) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST_F(ToolNumbers, EndsOfEachRangeAreTaken) {
  const std::string in = machine_dir() + "/in.bin";
  const std::string out = machine_dir() + "/out.bin";
  WriteFile(in, "installer");
  // Tries the lowest and the highest accepted pad.
  for (const char* pad : {"1", "1048576"}) {
    SCOPED_TRACE(pad);
    auto result = RunProcess({KORVANE_STAMP_EXE, in, out, "--json", "{}", "--pad", pad});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // pad[1] is nonzero only for "1048576", which picks the expected padding for each run.
    EXPECT_EQ(ReadFile(out).size(), std::string("installer").size() + (pad[1] ? 1048576u : 2u) + 40u);
  }
  // Nothing listens on these loopback ports: the run is tried and fails (1), not refused (2).
  for (const char* threads : {"1", "100"}) {
    SCOPED_TRACE(threads);
    // Both thread counts pass parsing and reach the fetch itself.
    auto result = RunProcess({TESSEL_FETCH_EXE, "http://127.0.0.1:9/file.bin", "C:\\dl\\file.bin", "--threads", threads});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(result.out, "FETCH_FILE_INFO_FAILED\n");
  }
  for (const char* port : {"1", "65535"}) {
    SCOPED_TRACE(port);
    auto result = RunProcess({OSTREL_SEND_EXE, "--host", "127.0.0.1", "--port", port, "dt_imp"});
    EXPECT_EQ(result.exit_code, 1) << result.err;
    // A port at either end of the range is accepted, and the send is tried and reported as not
    // uploaded.
    EXPECT_NE(result.out.find("\"uploaded\":false"), std::string::npos) << result.out;
  }
}

}  // namespace
