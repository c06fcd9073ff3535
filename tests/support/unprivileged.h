// File: tests/support/unprivileged.h
//
// A user without root's bypass of permission checks, for what only such a user meets (a
// folder whose owner may not read or search it cannot be opened). Run as root, the current
// test runs again in a child process in a user namespace of its own that maps this user to
// an ordinary uid (unshare --map-user): the child owns what this user owns, but every
// permission check applies to it, as to any other user. Run as another user, the test runs
// in place.
//
//   TEST_F(FolderTrustTest, Something) {
//     if (korvane::testing::BypassesPermissions()) return korvane::testing::RerunUnprivileged();
//     ... the real test ...
//   }
#pragma once

namespace korvane::testing {

// Whether this process passes every permission check (root, in no namespace of its own).
bool BypassesPermissions();

// Runs the current test again as a child whose user has no such bypass; the test fails when
// the child's run fails (its output is shown then), or when the namespace is refused.
void RerunUnprivileged();

}  // namespace korvane::testing
