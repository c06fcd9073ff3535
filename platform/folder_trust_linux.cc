// Host side of folder trust: ownership and mode bits, read on descriptors of the no-link walk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folder_trust.h"
#include "platform/internal/no_link_walk.h"

namespace platform {
namespace {

using internal::UniqueFd;

constexpr mode_t kAdminOnlyMode = 0755;

FolderTrust Failed(win::DWORD code) {
  win::SetLastError(code);
  return FolderTrust::kFailed;
}

FolderTrust Judge(int folder) {
  struct stat st;
  if (::fstat(folder, &st) != 0) return Failed(internal::ErrnoToWin32(errno));
  if (!S_ISDIR(st.st_mode)) return FolderTrust::kNotAFolder;
  if (st.st_uid != ::geteuid()) return FolderTrust::kOtherOwner;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return FolderTrust::kOthersMayWrite;
  return FolderTrust::kTrusted;
}

FolderTrust Examine(std::u16string_view path, bool create) {
  auto parent = internal::OpenParentNoLink(path);
  if (!parent.ok()) {
    return parent.code() == win::ERROR_UNTRUSTED_MOUNT_POINT ? FolderTrust::kLinkOnTheWay : Failed(parent.code());
  }
  // A drive's root belongs to the machine, not to a program.
  if (parent->name.empty()) return Failed(win::ERROR_ACCESS_DENIED);
  const int at = parent->folder.get();
  // Made closed to everyone else, then opened to readers: nobody can reach into it meanwhile.
  bool made = false;
  if (create) {
    made = ::mkdirat(at, parent->name.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) return Failed(internal::ErrnoToWin32(errno));
  }
  UniqueFd folder(internal::OpenFolderAtNoLink(at, parent->name, O_RDONLY));
  if (!folder.valid()) {
    if (errno == ELOOP) return FolderTrust::kLinkOnTheWay;
    if (errno == ENOTDIR) return FolderTrust::kNotAFolder;
    if (errno == ENOENT) return FolderTrust::kMissing;
    return Failed(internal::ErrnoToWin32(errno));
  }
  // Only a folder made here gets its mode; one that was there is judged as it is.
  if (made && ::fchmod(folder.get(), kAdminOnlyMode) != 0) return Failed(internal::ErrnoToWin32(errno));
  return Judge(folder.get());
}

}  // namespace

FolderTrust CreateAdminOnlyFolder(std::u16string_view path) { return Examine(path, /*create=*/true); }

FolderTrust CheckAdminOnlyFolder(std::u16string_view path) { return Examine(path, /*create=*/false); }

}  // namespace platform
