// Host side of folder trust: ownership and mode bits, read and set on descriptors of the
// no-link walk.
//
// The folders are held as O_PATH descriptors: opening one needs no right on the folder
// itself, so a folder whose owner's read or search bit a umask took away can still be
// reached and given its mode. A mode is set through the descriptor's own name in /proc
// (fchmod refuses an O_PATH descriptor): it is the folder the descriptor holds that changes,
// whatever is renamed meanwhile.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/folder_trust.h"
#include "platform/internal/no_link_walk.h"
#include "platform/text.h"

namespace platform {
namespace {

using internal::UniqueFd;

constexpr mode_t kAdminOnlyMode = 0755;

FolderTrust Failed(win::DWORD code) {
  win::SetLastError(code);
  return FolderTrust::kFailed;
}

FolderTrust FailedErrno() { return Failed(internal::ErrnoToWin32(errno)); }

FolderTrust Judge(int folder) {
  struct stat st;
  if (::fstat(folder, &st) != 0) return FailedErrno();
  if (!S_ISDIR(st.st_mode)) return FolderTrust::kNotAFolder;
  if (st.st_uid != ::geteuid()) return FolderTrust::kOtherOwner;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return FolderTrust::kOthersMayWrite;
  return FolderTrust::kTrusted;
}

bool SetAdminOnlyMode(int folder) {
  const std::string self = "/proc/self/fd/" + std::to_string(folder);
  return ::chmod(self.c_str(), kAdminOnlyMode) == 0;
}

// Opens `name` inside `at` as a folder (O_PATH), never through a link; why not when it fails.
FolderTrust OpenAt(int at, const std::string& name, UniqueFd& folder) {
  folder = UniqueFd(internal::OpenFolderAtNoLink(at, name, O_PATH));
  if (folder.valid()) return FolderTrust::kTrusted;
  if (errno == ELOOP) return FolderTrust::kLinkOnTheWay;
  if (errno == ENOTDIR) return FolderTrust::kNotAFolder;
  if (errno == ENOENT) return FolderTrust::kMissing;
  return FailedErrno();
}

// Makes `name` inside `at` when nothing stands there, then judges what does. Made closed to
// everyone else, then opened to readers: nobody can reach into it meanwhile. Only a folder
// made here gets its mode, whatever the umask left of it (the O_PATH descriptor needs none of
// its bits); one that was there is judged as it is.
FolderTrust MakeAt(int at, const std::string& name) {
  const bool made = ::mkdirat(at, name.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return FailedErrno();
  UniqueFd folder;
  if (const FolderTrust opened = OpenAt(at, name, folder); opened != FolderTrust::kTrusted) {
    // Made and gone again before it was judged.
    return opened == FolderTrust::kMissing ? Failed(win::ERROR_FILE_NOT_FOUND) : opened;
  }
  struct stat st;
  if (::fstat(folder.get(), &st) != 0) return FailedErrno();
  // Only the folder made here: never another user's swapped in meanwhile.
  if (made && st.st_uid == ::geteuid() && !SetAdminOnlyMode(folder.get())) return FailedErrno();
  return Judge(folder.get());
}

// A fresh name for `name` set aside: nobody else may write in the closed folder, so it only
// has to differ from what this installer set aside before. Empty when no random bytes come.
std::string AsideName(const std::string& name) {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return "";
  static const char kDigits[] = "0123456789abcdef";
  std::string aside = name + ".aside-";
  for (int shift = 60; shift >= 0; shift -= 4) aside.push_back(kDigits[(random >> shift) & 0xF]);
  return aside;
}

// Sets `name` inside the closed folder `at` aside, whatever stands there (a folder another
// user filled, a link, a file): renamed to a fresh name, so nothing there is used again,
// then removed without following a link, then made afresh.
FolderTrust SetAsideAndRemake(int at, const std::string& name) {
  std::string aside;
  for (int tries = 0;; ++tries) {
    aside = AsideName(name);
    if (aside.empty()) return FailedErrno();
    if (::renameat2(at, name.c_str(), at, aside.c_str(), RENAME_NOREPLACE) == 0) break;
    if (errno == ENOENT) {
      aside.clear();
      break;
    }
    if (errno != EEXIST || tries == 8) return FailedErrno();
  }
  // What cannot be removed (another user's folder that this user may not empty) stays under
  // its fresh name, which nothing uses: the folder made afresh is what counts.
  if (!aside.empty()) internal::RemoveTreeAt(at, aside);
  return MakeAt(at, name);
}

// Resolves every folder of the path but its last name, never through a link.
FolderTrust OpenParent(std::u16string_view path, internal::NoLinkParent& out) {
  auto parent = internal::OpenParentNoLink(path);
  if (!parent.ok()) {
    return parent.code() == win::ERROR_UNTRUSTED_MOUNT_POINT ? FolderTrust::kLinkOnTheWay : Failed(parent.code());
  }
  // A drive's root belongs to the machine, not to a program.
  if (parent->name.empty()) return Failed(win::ERROR_ACCESS_DENIED);
  out = std::move(parent).value();
  return FolderTrust::kTrusted;
}

}  // namespace

FolderTrust CreateAdminOnlyFolder(std::u16string_view path) {
  internal::NoLinkParent parent;
  if (const FolderTrust opened = OpenParent(path, parent); opened != FolderTrust::kTrusted) return opened;
  return MakeAt(parent.folder.get(), parent.name);
}

FolderTrust CloseAdminOnlyFolder(std::u16string_view path, std::u16string_view own_folder) {
  if (own_folder.empty() || own_folder == u"." || own_folder == u".." ||
      own_folder.find_first_of(u"\\/") != std::u16string_view::npos) {
    return Failed(win::ERROR_INVALID_NAME);
  }
  internal::NoLinkParent parent;
  if (const FolderTrust opened = OpenParent(path, parent); opened != FolderTrust::kTrusted) return opened;
  UniqueFd folder;
  if (const FolderTrust opened = OpenAt(parent.folder.get(), parent.name, folder); opened != FolderTrust::kTrusted) {
    return opened;
  }
  FolderTrust trust = Judge(folder.get());
  if (trust == FolderTrust::kOthersMayWrite) {
    if (!SetAdminOnlyMode(folder.get())) return FailedErrno();
    // A file system that keeps no mode bits may take the change without making it.
    trust = Judge(folder.get());
  }
  if (trust != FolderTrust::kTrusted) return trust;
  return SetAsideAndRemake(folder.get(), Utf16ToUtf8(own_folder));
}

}  // namespace platform
