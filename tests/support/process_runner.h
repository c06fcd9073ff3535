// File: tests/support/process_runner.h
//
// Runs a host program to its end and captures what it printed, for tests that drive our
// tools and the test binary itself as a child. The environment is inherited, so the child
// sees the test's $KORVANE_MACHINE.
#pragma once

#include <string>
#include <vector>

namespace korvane::testing {

struct ProcessResult {
  int exit_code = -1;  // the exit status, or -1 when it could not start or was signalled
  std::string out;
  std::string err;
};

// argv[0] is the program's host path (not searched in PATH).
ProcessResult RunProcess(const std::vector<std::string>& argv);

// Host path of the running test binary, to re-run it as a child.
std::string SelfPath();

}  // namespace korvane::testing
