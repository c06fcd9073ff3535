/*
 * Opens folders below a drive's host folder one name at a time through OpenFolderAtNoLink, each
 * relative to the descriptor of the folder before. SplitBelowDrive normalizes the Windows path and
 * breaks the part after "X:\" into host names. Walk opens the drive folder and then each name,
 * creating missing folders on request. OpenParentNoLink stops one name short and returns that
 * parent with the last name, while OpenFolderNoLink opens every name.
 */
#include "platform/internal/no_link_walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "platform/internal/eintr.h"
#include "platform/path.h"
#include "platform/text.h"

namespace platform::internal {
namespace {

struct Split {
  std::string drive_folder;        // host folder of the path's drive
  std::vector<std::string> names;  // host names below it, in order
};

StatusOr<Split> SplitBelowDrive(std::u16string_view windows_path) {
  // Maps first: the path's own codes, and the drive's folder exists afterwards.
  auto host = ToHostPath(windows_path);
  if (!host.ok()) return StatusOr<Split>::Error(host.code());
  auto full = FullWindowsPath(windows_path);
  if (!full.ok()) return StatusOr<Split>::Error(full.code());
  // The normalized form starts with the drive letter, so index 0 exists once FullWindowsPath
  // succeeds.
  std::optional<Drive> drive = FindDrive(static_cast<char>((*full)[0]));
  if (!drive) return StatusOr<Split>::Error(win::ERROR_PATH_NOT_FOUND);
  Split split{drive->host_path, {}};
  const std::u16string& path = *full;  // "X:\a\b", normalized: no ".", "..", or empty parts
  // Starting at 3 skips "X:\"; "C:\a\b" gives names "a" and "b", and "C:\" gives none.
  for (std::size_t start = 3; start < path.size();) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    if (end > start) split.names.push_back(Utf16ToUtf8(path.substr(start, end - start)));
    start = end + 1;
  }
  return split;
}

// A link met on the way is reported as an untrusted mount point, and a missing or non-folder part
// as a missing path.
win::DWORD WalkError(int err) {
  if (err == ELOOP) return win::ERROR_UNTRUSTED_MOUNT_POINT;
  if (err == ENOENT || err == ENOTDIR) return win::ERROR_PATH_NOT_FOUND;
  return ErrnoToWin32(err);
}

// Opens the drive's folder, then each of the first `count` names below it.
StatusOr<UniqueFd> Walk(const Split& split, std::size_t count, bool create, mode_t mode, int last_flags) {
  using Result = StatusOr<UniqueFd>;
  UniqueFd at(RetryOnEintr([&] {
    // With count 0 the drive folder is itself the target and gets last_flags; otherwise it is only
    // an O_PATH anchor.
    return ::open(split.drive_folder.c_str(), (count == 0 ? last_flags : O_PATH) | O_DIRECTORY | O_CLOEXEC);
  }));
  if (!at.valid()) return Result::Error(WalkError(errno));
  for (std::size_t i = 0; i < count; ++i) {
    // Only the last name gets last_flags; intermediate folders need only O_PATH to anchor the next
    // open.
    const int flags = i + 1 == count ? last_flags : O_PATH;
    int fd = OpenFolderAtNoLink(at.get(), split.names[i], flags);
    if (fd < 0 && errno == ENOENT && create) {
      // EEXIST is accepted because the folder may appear between the failed open and mkdirat; the
      // reopen then judges what is there.
      if (::mkdirat(at.get(), split.names[i].c_str(), mode) != 0 && errno != EEXIST) {
        return Result::Error(WalkError(errno));
      }
      fd = OpenFolderAtNoLink(at.get(), split.names[i], flags);
    }
    if (fd < 0) return Result::Error(WalkError(errno));
    at = UniqueFd(fd);
  }
  return Result(std::move(at));
}

}  // namespace

StatusOr<NoLinkParent> OpenParentNoLink(std::u16string_view windows_path) {
  using Result = StatusOr<NoLinkParent>;
  auto split = SplitBelowDrive(windows_path);
  if (!split.ok()) return Result::Error(split.code());
  // "C:\a\b\f" walks two folders and leaves "f" as the name; a bare "C:\" walks nothing and leaves
  // an empty name.
  const std::size_t folders = split->names.empty() ? 0 : split->names.size() - 1;
  auto folder = Walk(*split, folders, /*create=*/false, 0, O_PATH);
  if (!folder.ok()) return Result::Error(folder.code());
  NoLinkParent parent{std::move(folder).value(), split->names.empty() ? std::string() : split->names.back()};
  return Result(std::move(parent));
}

StatusOr<UniqueFd> OpenFolderNoLink(std::u16string_view windows_path, bool create, mode_t mode) {
  auto split = SplitBelowDrive(windows_path);
  if (!split.ok()) return StatusOr<UniqueFd>::Error(split.code());
  // O_RDONLY rather than O_PATH lets the caller read the folder; mode matters only for folders
  // that create makes.
  return Walk(*split, split->names.size(), create, mode, O_RDONLY);
}

}  // namespace platform::internal
