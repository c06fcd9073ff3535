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

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/internal/machine_test_helper.h"
#include "platform/mitigation.h"
#include "tests/support/machine_fixture.h"

namespace korvane::testing {

class RedirectionTrustEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The call asks the machine whether its Windows knows the policy: an empty machine of
    // its own, never the default folder. Each test then loads its own machine.
    folder_ = MakeTempDir("korvane-machine");
    const char* old = std::getenv("KORVANE_MACHINE");
    const std::string kept = old != nullptr ? old : "";
    ::setenv("KORVANE_MACHINE", folder_.c_str(), 1);
    platform::internal::MachineTestHelper::Reload();
    if (old != nullptr) {
      ::setenv("KORVANE_MACHINE", kept.c_str(), 1);
    } else {
      ::unsetenv("KORVANE_MACHINE");
    }
    win::PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY trust{};
    trust.EnforceRedirectionTrust = 1;
    ASSERT_EQ(win::SetProcessMitigationPolicy(win::ProcessRedirectionTrustPolicy, &trust, sizeof trust), win::TRUE);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::string folder_;
};

}  // namespace korvane::testing
