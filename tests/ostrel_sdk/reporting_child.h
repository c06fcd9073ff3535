// File: tests/ostrel_sdk/reporting_child.h
//
// The reporting library in a process of its own, for what a test cannot see in its own
// process: the debug log (written beside the executable, and on only until a configuration
// without debug mode is applied) and the pool size (fixed at first use from the machine's
// processors). The test binary runs itself as the child, from a link in a fresh folder of
// the machine, so that its log starts empty.
//
// The child's arguments, after --reporting-child:
//   --debug               debug mode (the debug key, the log on)
//   --count N             reports N events "ev", parameter "n" the index (default 0)
//   --until-delivered N   waits until N events were delivered
//   --until-failed N      waits until N attempts failed
//   --advance-clock       moves the machine's clock 6 s forward at every round of the wait,
//                         so that parked rows come back at once
// It starts the library against the machine's collector, reports, waits (60 s at most),
// stops the library and prints {"delivered", "failed_attempts", "parked"}; exit code 0 when
// the wait ended by its condition, 1 when it ran out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"

namespace korvane::testing {

class ReportingChildTest : public MachineTest {
 protected:
  void SetUp() override;
  // Starts the child with these arguments (after --reporting-child).
  std::unique_ptr<ChildProcess> StartChild(const std::vector<std::string>& args);
  // Host path of the child's debug log.
  std::string LogPath() const { return bin_ + "/ostrel_report.log"; }

 private:
  std::string bin_;
};

// The child's main, with the arguments after --reporting-child.
int RunReportingChild(const std::vector<std::string>& args);

}  // namespace korvane::testing
