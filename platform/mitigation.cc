/*
 * Keeps one process-wide flag for SetProcessMitigationPolicy: a call with EnforceRedirectionTrust
 * turns it on, nothing here turns it off, and RedirectionTrustEnforced reads it. The description's
 * failure switch is checked before the arguments, so such a machine answers 87 whatever they hold.
 */
#include "platform/mitigation.h"

#include <atomic>

#include "platform/internal/machine_description.h"
#include "platform/machine.h"

namespace {

std::atomic<bool> g_redirection_trust{false};

}  // namespace

namespace win {

BOOL SetProcessMitigationPolicy(PROCESS_MITIGATION_POLICY policy, void* buffer, SIZE_T length) {
  // A Windows older than the policy knows no such policy number, whatever the buffer holds.
  if (platform::Machine::Get().description().redirection_trust_fails) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (policy != ProcessRedirectionTrustPolicy || buffer == nullptr ||
      length != sizeof(PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto& trust = *static_cast<const PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY*>(buffer);
  if (trust.ReservedFlags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (trust.EnforceRedirectionTrust) {
    g_redirection_trust.store(true);
  } else if (g_redirection_trust.load()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

}  // namespace win

namespace platform::internal {

bool RedirectionTrustEnforced() { return g_redirection_trust.load(); }

}  // namespace platform::internal
