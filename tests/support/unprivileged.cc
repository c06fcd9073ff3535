/*
 * Tells whether the process runs with effective uid 0 and, if so, reruns the current test in a
 * child inside a fresh user namespace whose user and group map to 1000, failing the test when the
 * namespace is refused.
 */
#include "tests/support/unprivileged.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/rerun_inside.h"

namespace korvane::testing {
namespace {

// Any uid but 0 will do: inside the namespace it stands for this user.
constexpr char kOrdinaryUser[] = "1000";

}  // namespace

bool BypassesPermissions() { return ::geteuid() == 0; }

void RerunUnprivileged() {
  const std::vector<std::string> unshare = {"/usr/bin/unshare", std::string("--map-user=") + kOrdinaryUser,
                                            std::string("--map-group=") + kOrdinaryUser};
  // A value here holds what the refused attempt printed; none means the rerun went ahead.
  const std::optional<std::string> refused = RerunInside(unshare, "", "the run without root's bypass");
  ASSERT_FALSE(refused.has_value())
      << "this test runs again in a user namespace of its own (unshare --map-user), and this machine "
         "refuses one: allow user namespaces, or run the tests as a user other than root. What the "
         "attempt said:\n"
      << *refused;
}

}  // namespace korvane::testing
