// File: tests/support/other_user.h
//
// The account that the boundary tests give a folder to when they play another user of the
// machine (chown needs root; the tests that use it say what they do without it).
#pragma once

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace korvane::testing {

// "nobody": an account that is not the one running the tests.
inline constexpr uid_t kOtherUser = 65534;

// Makes the calling process the user `uid` (and group `uid`, with no supplementary groups),
// for a child forked to act as that user. Raw system calls only, as a child forked from a
// process with threads may make them (the C library's wrappers would change every thread).
// The kernel clears a death signal (PR_SET_PDEATHSIG) when the uid changes: one the child had
// is set again, and the change fails when the parent ended before that. False when a step
// fails (it needs root).
inline bool BecomeUser(uid_t uid) {
  const pid_t parent = ::getppid();
  int death_signal = 0;
  if (::syscall(SYS_prctl, PR_GET_PDEATHSIG, &death_signal, 0, 0, 0) != 0) return false;
  if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
      ::syscall(SYS_setresuid, uid, uid, uid) != 0) {
    return false;
  }
  if (death_signal == 0) return true;
  return ::syscall(SYS_prctl, PR_SET_PDEATHSIG, death_signal, 0, 0, 0) == 0 && ::getppid() == parent;
}

}  // namespace korvane::testing
