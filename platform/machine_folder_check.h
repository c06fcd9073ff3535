// File: platform/machine_folder_check.h
//
// The stand-in's own rule for its elevation (Windows has no machine folder: there the machine
// is the system itself, and nothing of it is named by the user). The machine folder holds
// everything the installer trusts as the administrator's: machine.json (hosts, CA), the
// registry, the release's setup programs. A process running as root (euid 0) uses it only
// when nobody but root can change it, so that a folder the user made or may write does not
// turn into the administrator's machine:
//
// - the machine folder is owned by root and writable by no one else (no write bit for group
//   or others; an access list granting another user write shows in the group bits, its mask);
// - every folder above it is owned by root and writable by no one else too, or, when others
//   may write it, is root's and sticky (as /tmp is): there nobody else can rename or remove
//   what root owns in it, and a name they take first is theirs, so it is refused;
// - a link on the way passes only when the folder holding it passed and the link itself is
//   root's (no one else could have made it, or can replace it, even in a sticky folder); what
//   it names is then walked and checked the same way, as if written in its place (at most 40
//   links, as the host allows).
// Once all of that holds, the path names the same folder for as long as root alone changes
// it: the later opens by path (machine.json, the registry, the mutex) reach what was checked.
//
// The walk starts at "/" and takes one name at a time from the folder opened before, never
// following a link by itself. A missing folder on the way (the default machine folder on
// first use, or one that KORVANE_MACHINE names) is made by the walk, inside a folder that
// passed, with mode 0755 whatever the umask, and then judged like any other: one that
// someone else made there first is refused.
//
// Thread-safety: any thread; nothing is shared.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Why the machine folder is refused: the host path of the folder or link that fails (the
// machine folder itself, one above it, or one a link led to) and the reason ("is owned by
// uid 65534, not root", ...).
struct MachineFolderRefusal {
  std::string path;
  std::string why;

  // "<path> <why>" in one line of bounded length, control characters escaped.
  std::string Text() const;
};

// Checks `folder` (an absolute, lexically normal host path) by the rule above, making the
// missing folders of the way. nullopt when a process running as root may use it. Meant for a
// process running as root; another one may lack the rights to look or make, and is refused.
std::optional<MachineFolderRefusal> CheckMachineFolderForRoot(std::string_view folder);

}  // namespace platform
