// The worker pool's size, seen at the collector: a machine with P logical processors runs at
// most max(2, P) uploads at once, and that many while enough events wait. The size is fixed
// at the library's first use, so each machine gets a process of its own.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tests/ostrel_sdk/reporting_child.h"
#include "tests/support/collector.h"

namespace {

using korvane::testing::Collector;

class TaskPoolSizeTest : public korvane::testing::ReportingChildTest {};

TEST_F(TaskPoolSizeTest, IsTheMachinesProcessorsButAtLeastTwo) {
  const struct {
    int processors;
    int pool;
  } kCases[] = {{1, 2}, {2, 2}, {3, 3}, {12, 12}};
  for (const auto& c : kCases) {
    SCOPED_TRACE("processors " + std::to_string(c.processors));
    // The collector holds each upload until the test lets the oldest go: a new one can
    // start only when one has ended.
    Collector gate("gate");
    ASSERT_TRUE(gate.started());
    WriteMachine(gate.HostsMachineJson({{"processors", c.processors}}));
    const int events = c.pool + 2;
    auto child = StartChild({"--count", std::to_string(events), "--until-delivered", std::to_string(events)});
    ASSERT_TRUE(gate.ReleaseInTurn(c.pool, events));
    const auto result = child->Wait();
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out).value("failed_attempts", -1), 0) << result.out;
    const Collector::Gate seen = gate.GateState();
    EXPECT_EQ(seen.max_held, c.pool) << "uploads held at once";
    EXPECT_EQ(seen.arrived, events);
  }
}

}  // namespace
