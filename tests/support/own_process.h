// File: tests/support/own_process.h
//
// For a test whose code under test keeps process-wide state that nothing resets (a block
// mapped once for the process's life, a value computed once and cached): the test runs
// again, alone, in a child process of its own, so that no earlier test of the executable
// has set that state and no later one meets what it leaves.
//
//   TEST_F(DeviceIdTest, SameProcessComputesOnceAndCaches) {
//     if (!korvane::testing::InOwnProcess()) return korvane::testing::RerunInOwnProcess();
//     ... the real test ...
//   }
#pragma once

namespace korvane::testing {

// True in the child that RerunInOwnProcess started for the current test.
bool InOwnProcess();

// Runs the current test again as the only test of a child (this executable); the test fails
// when the child's run fails (its output is shown then).
void RerunInOwnProcess();

}  // namespace korvane::testing
