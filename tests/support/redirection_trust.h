// File: tests/support/redirection_trust.h
//
// Makes the test process refuse links on the way of every path, as the installer does first
// thing (boot::Admit, platform/mitigation.h), so that code tested in process runs as it runs
// in the installer. The policy holds for the process's life: for a whole executable, the
// environment below; for one test among others that run without it, EnforceRedirectionTrust
// in a process of the test's own (tests/support/own_process.h).
//
//   [[maybe_unused]] auto* const g_trust =
//       ::testing::AddGlobalTestEnvironment(new korvane::testing::RedirectionTrustEnvironment);
//
//   if (!InOwnProcess()) return RerunInOwnProcess();
//   ASSERT_TRUE(EnforceRedirectionTrust());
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

// Sets the policy, as the installer does. The machine loaded must know it (any machine whose
// description does not say its Windows is older).
inline ::testing::AssertionResult EnforceRedirectionTrust() {
  win::PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY trust{};
  trust.EnforceRedirectionTrust = 1;
  if (win::SetProcessMitigationPolicy(win::ProcessRedirectionTrustPolicy, &trust, sizeof trust) != win::TRUE) {
    return ::testing::AssertionFailure() << "the policy was refused with error " << win::GetLastError();
  }
  return ::testing::AssertionSuccess();
}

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
    ASSERT_TRUE(EnforceRedirectionTrust());
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::string folder_;
};

}  // namespace korvane::testing
