// File: tests/support/rerun_inside.h
//
// For the reruns that need something of the machine first (a namespace, a mount): the
// wrapper is tried alone before the current test runs again inside it, so that a machine
// that refuses it fails or skips the test with the cause, not with whatever the test's own
// run would make of it.
//
//   const std::optional<std::string> refused = RerunInside(wrapper, "KORVANE_X=" + folder, "the run on X");
//   ASSERT_FALSE(refused.has_value()) << "this machine refuses X:\n" << *refused;
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {

// Runs `wrapper` with /bin/true after it; when that succeeds, RerunCurrentTest(wrapper, env,
// what) (tests/support/own_process.h) and nothing is returned. Otherwise what the attempt
// printed, and the test has not run again.
std::optional<std::string> RerunInside(const std::vector<std::string>& wrapper, const std::string& env,
                                       const std::string& what);

}  // namespace korvane::testing
