// The machine folder's check, judged one step at a time (platform/internal/machine_folder_rules.h).
#include <sys/stat.h>

#include <cstdio>

#include "platform/internal/machine_folder_rules.h"

namespace platform::internal {
namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

}  // namespace

WayStep JudgeMachineFolder(uid_t owner, mode_t mode) {
  if (!S_ISDIR(mode)) return WayStep::kNotAFolder;
  if (owner != 0) return WayStep::kNotRoots;
  // Sticky or not: others could add to the machine folder itself.
  if (mode & kOthersWrite) return WayStep::kOthersMayWrite;
  return WayStep::kPasses;
}

WayStep JudgeFolderAbove(uid_t owner, mode_t mode) {
  if (!S_ISDIR(mode)) return WayStep::kNotAFolder;
  if (owner != 0) return WayStep::kNotRoots;
  // In a sticky folder only root renames or removes what root owns: the name that leads on
  // stays root's.
  if ((mode & kOthersWrite) && !(mode & S_ISVTX)) return WayStep::kOthersMayWrite;
  return WayStep::kPasses;
}

WayStep JudgeLink(uid_t owner) { return owner == 0 ? WayStep::kPasses : WayStep::kNotRoots; }

std::string WayStepReason(WayStep step, uid_t owner, mode_t mode, bool link, bool machine_folder) {
  char octal[16];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  switch (step) {
    case WayStep::kPasses:
      return {};
    case WayStep::kNotRoots:
      return std::string(link ? "is a link owned by uid " : "is owned by uid ") + std::to_string(owner) + ", not root";
    case WayStep::kOthersMayWrite:
      return std::string("may be written by its group or others") + (machine_folder ? "" : " and is not sticky") +
             " (mode " + octal + ")";
    case WayStep::kNotAFolder:
      return "is not a folder";
  }
  return {};
}

}  // namespace platform::internal
