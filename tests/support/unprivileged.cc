#include "tests/support/unprivileged.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/own_process.h"
#include "tests/support/process_runner.h"

namespace korvane::testing {
namespace {

// Any uid but 0 will do: inside the namespace it stands for this user.
constexpr char kOrdinaryUser[] = "1000";

}  // namespace

bool BypassesPermissions() { return ::geteuid() == 0; }

void RerunUnprivileged() {
  const std::vector<std::string> unshare = {"/usr/bin/unshare", std::string("--map-user=") + kOrdinaryUser,
                                            std::string("--map-group=") + kOrdinaryUser};
  std::vector<std::string> probe = unshare;
  probe.push_back("/bin/true");
  const ProcessResult refused = RunProcess(probe);
  ASSERT_EQ(refused.exit_code, 0)
      << "this test runs again in a user namespace of its own (unshare --map-user), and this machine "
         "refuses one: allow user namespaces, or run the tests as a user other than root. What the "
         "attempt said:\n"
      << refused.err << refused.out;
  RerunCurrentTest(unshare, "", "the run without root's bypass");
}

}  // namespace korvane::testing
