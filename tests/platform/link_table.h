// File: tests/platform/link_table.h
//
// Every path-taking call of the file layer against a link at each place of its path: a link
// in place of the first folder, of the second, or of the last name, each into
// C:\Windows\System32, where files of the same names stand behind it. Without the
// redirection trust policy the calls follow the link as they always did; with it every link
// on the way is refused with ERROR_UNTRUSTED_MOUNT_POINT (448) and a link at the last name
// wherever the call would follow it, and nothing behind the link changes.
//
//   class PolicyTest : public korvane::testing::LinkTableTest {};
//   TEST_F(PolicyTest, ...) { RunTable(/*policy=*/true); }
#pragma once

#include "tests/support/machine_fixture.h"

namespace korvane::testing {

class LinkTableTest : public MachineTest {
 protected:
  // Runs every call at every place of the link, each on a freshly planted link, and checks
  // its code as the process's policy (set or not, by the caller) makes it.
  void RunTable(bool policy);
};

}  // namespace korvane::testing
