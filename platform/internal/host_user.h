// File: platform/internal/host_user.h
//
// The host account that the stand-in's launches for the user run as (platform/shell.h), and
// the one way the layer becomes it in a child it forked.
//
// The user who started the installer is, on the stand-in, the owner of the host folder of the
// machine's user profile (C:\Users\<user_name>, or machine.json "folders.profile";
// platform/folders.h). Windows knows that user as the token of the desktop's shell instead.
//
// Thread-safety: StartingUser and AccountOf from any thread; UserSwitch::Apply only in a
// child just forked (it makes raw system calls alone).
#pragma once

#include <sys/types.h>

#include <vector>

#include "platform/status.h"

namespace platform::internal {

struct HostUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, sorted, each once
};

// The owner of the profile's host folder, which is reached from its drive's folder without
// passing a link (a link there could name any folder, another user's among them). Codes: 2
// when the machine has no profile folder, those of the no-link walk (3, 448, ...) otherwise.
StatusOr<HostUser> StartingUser();

// The account of `uid`: its group and supplementary groups from the password and group
// databases when it has an entry there, else `fallback_gid` alone, with no supplementary group.
HostUser AccountOf(uid_t uid, gid_t fallback_gid);

// Changes the calling process into a user, prepared before the fork (nothing is allocated in
// the child).
class UserSwitch {
 public:
  explicit UserSwitch(HostUser user);
  // Supplementary groups, then gid, then uid, by raw system calls (the C library's wrappers
  // would try to change every thread of the process forked from); then checks that the
  // change took: the real, effective and saved uid and gid are the user's, and the groups are
  // exactly the user's. False, with errno set, when a step failed or the check did not hold.
  bool Apply();

 private:
  HostUser user_;
  std::vector<gid_t> seen_;  // room for the check of the groups
};

}  // namespace platform::internal
