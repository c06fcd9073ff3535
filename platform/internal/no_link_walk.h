// File: platform/internal/no_link_walk.h
//
// The one place where the layer resolves a Windows path without following a link: from the
// drive's folder down, one name at a time, each folder opened from the one before with
// O_NOFOLLOW. A link on the way, or one planted or swapped in while the walk runs, is never
// followed, and what is done afterwards through the returned descriptor stays below the
// folder that was reached, whatever is renamed meanwhile.
//
// Used by the file layer's path calls while the process refuses links (platform/mitigation.h),
// and always, policy or not, by platform::WalkToFolder (platform/file.h), by the event store's
// file rule (platform/sqlite_files.h), by winfs::remove_all and the removal of a tree below a
// folder reached so (platform/internal/tree_removal.h), by the data folder's checks
// (platform/folder_trust.h) and by the archive kit's extraction into its output folder
// (platform/bit7z).
//
// The drive's folder itself is opened as the machine maps it: links up to there are the
// machine's own configuration (machine.json "drives"), not something a user of the machine
// can change.
//
// Codes: those of path mapping (platform/path.h: 3, 53, 123); ERROR_UNTRUSTED_MOUNT_POINT
// (448, what Windows gives when it refuses to pass a link) when a link stands on the way;
// ERROR_PATH_NOT_FOUND (3) when a folder on the way is missing or is not a folder; the rest
// from the errno mapping.
//
// Thread-safety: any thread; nothing is shared.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "platform/internal/eintr.h"
#include "platform/internal/unique_fd.h"
#include "platform/status.h"

namespace platform::internal {

struct NoLinkParent {
  UniqueFd folder;   // the open folder that holds `name` (an O_PATH descriptor, for the *at calls)
  std::string name;  // the path's last name as a host name; empty when the path is a drive's root
};

// Resolves every folder of `windows_path` but its last name. The last name itself is not
// looked at: the caller acts on it with the *at calls and AT_SYMLINK_NOFOLLOW / O_NOFOLLOW.
StatusOr<NoLinkParent> OpenParentNoLink(std::u16string_view windows_path);

// Whether `name` is one plain name, as the calls that take a name inside a folder require it
// (platform::CreateOwnFileIn, the own folder of platform/folder_trust.h): not empty, not "."
// or "..", and no separator ("\\" or "/").
inline bool IsPlainName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"\\/") == std::u16string_view::npos;
}

// Opens the folder that the path names (the drive's folder for "X:\"), readable (O_RDONLY),
// never through a link. With `create`, every missing folder on the way is made with `mode`
// (the umask applies) before it is opened.
StatusOr<UniqueFd> OpenFolderNoLink(std::u16string_view windows_path, bool create = false,
                                    mode_t mode = 0755);

// One step of the walk: opens `name` inside the open folder `at` as a folder, never through a
// link; -1 with errno ELOOP when a link stands there, ENOTDIR when something else that is not a
// folder does. `flags` adds to O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC (O_PATH or O_RDONLY).
// Inline: the 7-Zip library, which links nothing of the layer, walks its output with it too.
inline int OpenFolderAtNoLink(int at, const std::string& name, int flags) {
  int fd = RetryOnEintr([&] { return ::openat(at, name.c_str(), flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (fd < 0 && (errno == ENOTDIR || errno == ELOOP)) {
    // The host reports a link as "not a folder" under O_DIRECTORY: tell the two apart.
    struct stat st;
    const bool link = ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    errno = link ? ELOOP : ENOTDIR;
  }
  return fd;
}

}  // namespace platform::internal
