// File: tests/support/run_process.h
//
// Runs a program to its end with the test's environment and collects its standard output.
#pragma once

#include <string>
#include <vector>

namespace korvane::testing {

struct ProcessResult {
  int exit_code = -1;  // -1 when it could not start or did not exit normally
  std::string out;
};

ProcessResult RunProcess(const std::vector<std::string>& argv);

}  // namespace korvane::testing
