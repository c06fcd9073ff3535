/*
 * The test binary doubles as its own reporting child: main sends an argv that starts with
 * "--reporting-child" to RunReportingChild and everything else to the test runner. The fixture
 * links the binary into a fresh bin folder of the machine, and StartChild launches that link with
 * the flag first. The child parses its flags, starts the library, reports, polls the TransportMgr
 * counters until they reach the requested targets, stops the library and prints the counters as
 * JSON.
 */
#include "tests/ostrel_sdk/reporting_child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "ostrel_sdk/src/report/ostrel_client.h"
#include "ostrel_sdk/src/report/transport_mgr.h"
#include "tests/ostrel_sdk/client_test_util.h"
#include "tests/support/run_tests.h"
#include "tests/support/wait_until.h"

namespace korvane::testing {

void ReportingChildTest::SetUp() {
  MachineTest::SetUp();
  bin_ = machine_dir() + "/bin";
  std::filesystem::create_directories(bin_);
  std::error_code ec;
  // A hard link is tried first; the file is copied only when the link cannot be made.
  std::filesystem::create_hard_link(SelfPath(), bin_ + "/child", ec);
  if (ec) std::filesystem::copy_file(SelfPath(), bin_ + "/child");
}

std::unique_ptr<ChildProcess> ReportingChildTest::StartChild(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {bin_ + "/child", "--reporting-child"};
  argv.insert(argv.end(), args.begin(), args.end());
  auto child = std::make_unique<ChildProcess>(argv);
  EXPECT_TRUE(child->started());
  return child;
}

int RunReportingChild(const std::vector<std::string>& args) {
  ostrel::OstrelConfig config;
  config.app_key = "0123456789abcdef";
  int count = 0;
  std::uint64_t delivered = 0, failed = 0;
  bool advance = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& flag = args[i];
    // A value flag given last falls through to the unknown-argument branch, which exits with 2.
    const bool has_value = i + 1 < args.size();
    if (flag == "--debug") {
      config.debug = true;
    } else if (flag == "--advance-clock") {
      advance = true;
    } else if (flag == "--count" && has_value) {
      // std::stoi throws on a value that is not a number.
      count = std::stoi(args[++i]);
    } else if (flag == "--until-delivered" && has_value) {
      delivered = std::stoull(args[++i]);
    } else if (flag == "--until-failed" && has_value) {
      failed = std::stoull(args[++i]);
    } else {
      std::fprintf(stderr, "reporting child: unknown argument %s\n", flag.c_str());
      return 2;
    }
  }
  const char* machine = std::getenv("KORVANE_MACHINE");
  ostrel::OstrelClient::InitSDK(config);
  ostrel::OstrelClient::set_common_params({{"A3", "reporting-child"}});
  for (int n = 0; n < count; ++n) ostrel::OstrelClient::Report("ev", {{"n", std::to_string(n)}}, 0);
  const bool reached = WaitUntil(
      [&] {
        const auto c = ostrel::TransportMgr::Instance().counters();
        // Both targets default to 0, so with neither "--until" flag the first poll already ends
        // the wait. With "--until-failed 4", it ends once 4 attempts have failed.
        if (c.delivered >= delivered && c.failed_attempts >= failed) return true;
        // The clock is moved only when KORVANE_MACHINE is set.
        if (advance && machine != nullptr) AdvanceClock(machine, 6000);
        return false;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(20));
  ostrel::OstrelClient::Stop();
  const auto c = ostrel::TransportMgr::Instance().counters();
  const nlohmann::json out = {
      {"delivered", c.delivered}, {"failed_attempts", c.failed_attempts}, {"parked", c.parked}};
  std::printf("%s\n", out.dump().c_str());
  // The counters are printed either way; only the exit code shows whether the 60 s ran out.
  return reached ? 0 : 1;
}

}  // namespace korvane::testing

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--reporting-child") == 0) {
    return korvane::testing::RunReportingChild(std::vector<std::string>(argv + 2, argv + argc));
  }
  return korvane::testing::RunTests(argc, argv);
}
