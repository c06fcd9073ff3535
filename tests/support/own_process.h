// File: tests/support/own_process.h
//
// For a test whose code under test keeps process-wide state that nothing resets (a block
// mapped once for the process's life, a value computed once and cached): unless its process
// runs it alone already (ctest runs each case so), the test runs again, alone, in a child
// process of its own, so that no earlier test of the executable has set that state and no
// later one meets what it leaves.
//
//   TEST_F(DeviceIdTest, SameProcessComputesOnceAndCaches) {
//     if (!korvane::testing::InOwnProcess()) return korvane::testing::RerunInOwnProcess();
//     ... the real test ...
//   }
#pragma once

#include <string>
#include <vector>

namespace korvane::testing {

// True when the current test is the only one its process runs, once: in the child that
// RerunInOwnProcess started for it, or in a process started for it alone (a filter that
// names only it, as ctest's cases have, and no repeat).
bool InOwnProcess();

// Runs the current test again as the only test of a child (this executable); the test fails
// when the child's run fails (its output is shown then), and skips when the child's skips.
void RerunInOwnProcess();

// What RerunInOwnProcess and the other reruns of this folder (small_disk.h, rightless_disk.h,
// unprivileged.h) share: runs `wrapper` (a program and its arguments that run the rest of the
// command line, as `unshare ...` does; empty for none) followed by this executable with a
// filter that names the current test alone, with `env` ("NAME=value", or empty) in the
// environment for that run. The test fails, naming `what` and showing the child's output,
// when the child's run fails or runs no test; it skips, with the child's reason, when the
// child's test skipped (told by its exit code, tests/support/run_tests.h).
void RerunCurrentTest(const std::vector<std::string>& wrapper, const std::string& env, const std::string& what);

}  // namespace korvane::testing
