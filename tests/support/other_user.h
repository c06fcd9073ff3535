// File: tests/support/other_user.h
//
// The account that the boundary tests give a folder to when they play another user of the
// machine (chown needs root; the tests that use it say what they do without it).
#pragma once

#include <sys/types.h>

namespace korvane::testing {

// "nobody": an account that is not the one running the tests.
inline constexpr uid_t kOtherUser = 65534;

}  // namespace korvane::testing
