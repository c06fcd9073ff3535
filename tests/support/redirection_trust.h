// File: tests/support/redirection_trust.h
//
// A test environment that makes the test process refuse links on the way of every path, as
// the installer does first thing (boot::Admit, platform/mitigation.h), so that code tested in
// process runs as it runs in the installer. The policy holds for the process's life.
//
//   [[maybe_unused]] auto* const g_trust =
//       ::testing::AddGlobalTestEnvironment(new korvane::testing::RedirectionTrustEnvironment);
#pragma once

#include <gtest/gtest.h>

#include "platform/mitigation.h"

namespace korvane::testing {

class RedirectionTrustEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    win::PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY trust{};
    trust.EnforceRedirectionTrust = 1;
    ASSERT_EQ(win::SetProcessMitigationPolicy(win::ProcessRedirectionTrustPolicy, &trust, sizeof trust), win::TRUE);
  }
};

}  // namespace korvane::testing
