// File: platform/internal/machine_folder_rules.h
//
// The pure part of the machine folder's check for a process running as root
// (platform/machine_folder_check.h): how one step of the way is judged from its owner and
// mode, and why, in words, for the refusal. The walk that finds the owners and modes is
// platform/machine_folder_check_linux.cc.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::internal {

enum class WayStep {
  kPasses,
  kNotRoots,         // another user owns it
  kOthersMayWrite,   // the machine folder, or a folder above it that is not sticky, has a
                     // write bit for group or others
  kNotAFolder,       // neither a folder nor a link
};

// The machine folder itself: root's, no write bit for group or others.
WayStep JudgeMachineFolder(uid_t owner, mode_t mode);
// A folder above it: as the machine folder, or root's and sticky when others may write it.
WayStep JudgeFolderAbove(uid_t owner, mode_t mode);
// A link on the way (its holder having passed): root's. Its mode means nothing on the host.
WayStep JudgeLink(uid_t owner);

// The reason of a failing step, to follow its path: "is owned by uid 65534, not root", "may
// be written by its group or others (mode 0775)", "... and is not sticky (mode 0777)", "is a
// link owned by uid 65534, not root", "is not a folder". Empty for kPasses.
std::string WayStepReason(WayStep step, uid_t owner, mode_t mode, bool link, bool machine_folder);

}  // namespace platform::internal
