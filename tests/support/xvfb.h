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

namespace korvane::testing {

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
};

}  // namespace korvane::testing
