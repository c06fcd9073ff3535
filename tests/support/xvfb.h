// File: tests/support/xvfb.h
//
// One Xvfb for a test process, on a display number it picks itself (-displayfd), with
// $DISPLAY pointing at it and SDL told to use it. Register it once per test binary:
//
//   [[maybe_unused]] auto* const g_xvfb =
//       ::testing::AddGlobalTestEnvironment(new korvane::testing::XvfbEnvironment);
//
// It is stopped at exit, after the window kit has let go of the display (the kit's own exit
// handler is registered later, so it runs first).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/process_runner.h"

namespace korvane::testing {

// Starts an Xvfb (1280 x 800) as the given child, on a display number it picks itself; the
// display's name (":N"), or "" when it did not start.
std::string StartXvfb(ChildProcess& server);

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
};

}  // namespace korvane::testing
