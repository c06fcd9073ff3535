// The parameters of an event: caller's, common, the library's keys and volatile values.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "ostrel_sdk/src/report/ostrel_client.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/own_process.h"
#include "tests/support/text_shape.h"

namespace {

using ostrel::MakeEventParams;
using ostrel::OstrelClient;
using ostrel::ParamMap;

class ClientParamsTest : public korvane::testing::MachineTest {
 protected:
  // The volatile parameters are the process's: an earlier test's would answer for this one's.
  void SetUp() override {
    MachineTest::SetUp();
    OstrelClient::set_volatile_params({});
  }
};

TEST_F(ClientParamsTest, LaterSourcesWinInTheirFixedOrder) {
  // The sequence number is the process's; alone in a process, the first report gets 0.
  if (!korvane::testing::InOwnProcess()) return korvane::testing::RerunInOwnProcess();
  OstrelClient::set_common_params({{"A3", "dev"}, {"shared", "common"}, {"seq", "common-seq"}});
  OstrelClient::set_volatile_params({{"log_id", [] { return std::string("volatile-id"); }},
                                     {"vol", [] { return std::string("\xE9"); }}});
  const ParamMap p = MakeEventParams("click", {{"shared", "caller"},
                                               {"event_time", "1"},
                                               {"event_code", "x"},
                                               {"log_version", "0"},
                                               {"report_count", "9"},
                                               {"own", "mine"}},
                                     1700000000123);
  EXPECT_EQ(p.at("shared"), "common");        // common over caller
  EXPECT_EQ(p.at("seq"), "0");                // library over common
  EXPECT_EQ(p.at("event_time"), "1700000000123");
  EXPECT_EQ(p.at("event_code"), "click");
  EXPECT_EQ(p.at("log_version"), "1.1.2.1");
  EXPECT_EQ(p.at("report_count"), "0");
  EXPECT_EQ(p.at("log_id"), "volatile-id");   // volatile over library
  EXPECT_EQ(p.at("own"), "mine");
  EXPECT_EQ(p.at("A3"), "dev");
  EXPECT_NE(p.at("vol"), "\xE9");             // passed through EnsureUtf8
}

TEST_F(ClientParamsTest, SequenceCountsEveryReportAcrossThreads) {
  // The counter belongs to the process; CTest gives this case a process of its own, so the
  // first report of the process gets 0.
  const long long base = std::stoll(MakeEventParams("c", {}, 0).at("seq"));
  if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
    EXPECT_EQ(base, 0);
  }
  std::vector<std::thread> threads;
  std::mutex lock;
  std::set<long long> seen;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const long long seq = std::stoll(MakeEventParams("c", {}, 0).at("seq"));
        std::lock_guard<std::mutex> guard(lock);
        seen.insert(seq);
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_EQ(seen.size(), 200u);
  EXPECT_EQ(*seen.begin(), base + 1);
  EXPECT_EQ(*seen.rbegin(), base + 200);
  // A dropped report (empty code, it cannot be encoded) still uses a number up.
  OstrelClient::Report("", {}, 0);
  EXPECT_EQ(std::stoll(MakeEventParams("c", {}, 0).at("seq")), base + 202);
}

TEST_F(ClientParamsTest, CommonParamsKeepACallersA3AndEarlierKeys) {
  OstrelClient::set_common_params({{"A3", "given"}, {"a", "1"}});
  OstrelClient::set_common_params({{"b", "2"}});
  const ParamMap p = MakeEventParams("c", {}, 0);
  EXPECT_EQ(p.at("A3"), "given");
  EXPECT_EQ(p.at("a"), "1");
  EXPECT_EQ(p.at("b"), "2");
}

TEST_F(ClientParamsTest, AnEmptyVolatileMapRemovesEveryVolatileParameter) {
  OstrelClient::set_volatile_params({{"v", [] { return std::string("1"); }}});
  EXPECT_EQ(MakeEventParams("c", {}, 0).count("v"), 1u);
  OstrelClient::set_volatile_params({});
  EXPECT_EQ(MakeEventParams("c", {}, 0).count("v"), 0u);
}

TEST_F(ClientParamsTest, LogIdIsAnUpperCaseGuidOrEmptyWhenTheGeneratorFails) {
  const std::string id = ostrel::NewGuidText();
  EXPECT_TRUE(korvane::testing::MatchesShape(id, "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX")) << id;
  WriteMachine(R"({"com": {"guid_fails": true}})");
  EXPECT_EQ(ostrel::NewGuidText(), "");
  EXPECT_EQ(MakeEventParams("c", {}, 0).at("log_id"), "");
}

}  // namespace
