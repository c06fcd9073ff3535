// File: tests/support/other_user.h
//
// The account that the boundary tests give a folder to when they play another user of the
// machine (chown needs root; the tests that use it say what they do without it).
#pragma once

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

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

// A folder at `path` (made with the folders on its way when missing) with `mode` and the user
// `owner` (chown needs root for another one). "" on success, else what failed.
inline std::string FolderOf(const std::string& path, mode_t mode, uid_t owner) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return path + ": " + ec.message();
  if (::chmod(path.c_str(), mode) != 0 || ::chown(path.c_str(), owner, owner) != 0) {
    return path + ": " + std::strerror(errno);
  }
  return {};
}

// A link at `path` to `target`, the user `owner`'s. "" on success, else what failed.
inline std::string LinkOf(const std::string& path, const std::string& target, uid_t owner) {
  std::error_code ec;
  std::filesystem::create_symlink(target, path, ec);
  if (ec) return path + ": " + ec.message();
  if (::lchown(path.c_str(), owner, owner) != 0) return path + ": " + std::strerror(errno);
  return {};
}

}  // namespace korvane::testing
