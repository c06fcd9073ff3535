// Host side of folder trust: ownership and mode bits, read and set on descriptors of the
// no-link walk.
//
// The folders are held as O_PATH descriptors: opening one needs no right on the folder
// itself, so a folder whose owner's read or search bit a umask took away can still be
// reached and given its mode. A mode is set through the descriptor's own name in /proc
// (fchmod refuses an O_PATH descriptor): it is the folder the descriptor holds that changes,
// whatever is renamed meanwhile.
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/folder_trust.h"
#include "platform/internal/no_link_walk.h"
#include "platform/internal/tree_removal.h"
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

// What the walk reached (a folder, or the folder that holds a path's last name), or why it
// reached nothing: kMissing, kLinkOnTheWay, kNotAFolder, or kFailed with the last error set.
// Reaching a folder says nothing of whether it is trusted: Judge says that.
template <typename T>
class [[nodiscard]] Reached {
 public:
  Reached(T value) : value_(std::move(value)) {}  // NOLINT: implicit on purpose
  static Reached Not(FolderTrust why) {
    Reached none;
    none.why_not_ = why;
    return none;
  }

  bool ok() const { return value_.has_value(); }
  // REQUIRES: !ok()
  FolderTrust why_not() const { return why_not_; }
  // REQUIRES: ok()
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  Reached() = default;
  std::optional<T> value_;
  FolderTrust why_not_ = FolderTrust::kFailed;
};

// Opens `name` inside `at` as a folder (O_PATH), never through a link.
Reached<UniqueFd> OpenFolderAt(int at, const std::string& name) {
  UniqueFd folder(internal::OpenFolderAtNoLink(at, name, O_PATH));
  if (folder.valid()) return folder;
  if (errno == ELOOP) return Reached<UniqueFd>::Not(FolderTrust::kLinkOnTheWay);
  if (errno == ENOTDIR) return Reached<UniqueFd>::Not(FolderTrust::kNotAFolder);
  if (errno == ENOENT) return Reached<UniqueFd>::Not(FolderTrust::kMissing);
  return Reached<UniqueFd>::Not(FailedErrno());
}

// Makes `name` inside `at` when nothing stands there, then judges what does. Made closed to
// everyone else, then opened to readers: nobody can reach into it meanwhile. Only a folder
// made here gets its mode, whatever the umask left of it (the O_PATH descriptor needs none of
// its bits); one that was there is judged as it is.
FolderTrust MakeAt(int at, const std::string& name) {
  const bool made = ::mkdirat(at, name.c_str(), 0700) == 0;
  if (!made && errno != EEXIST) return FailedErrno();
  const Reached<UniqueFd> folder = OpenFolderAt(at, name);
  if (!folder.ok()) {
    // Made and gone again before it was judged.
    return folder.why_not() == FolderTrust::kMissing ? Failed(win::ERROR_FILE_NOT_FOUND) : folder.why_not();
  }
  struct stat st;
  if (::fstat(folder->get(), &st) != 0) return FailedErrno();
  // Only the folder made here: never another user's swapped in meanwhile.
  if (made && st.st_uid == ::geteuid() && !SetAdminOnlyMode(folder->get())) return FailedErrno();
  return Judge(folder->get());
}

// The name of a folder set aside from `name`: "<name>.aside-" and 16 hex digits.
constexpr std::string_view kAside = ".aside-";
constexpr std::size_t kAsideDigits = 16;

bool IsAsideName(std::string_view entry, const std::string& name) {
  if (entry.size() != name.size() + kAside.size() + kAsideDigits || !entry.starts_with(name) ||
      entry.substr(name.size(), kAside.size()) != kAside) {
    return false;
  }
  for (char c : entry.substr(name.size() + kAside.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A fresh name for a folder to set `name` aside in. Empty when no random bytes come.
std::string AsideName(const std::string& name) {
  std::uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return "";
  static const char kDigits[] = "0123456789abcdef";
  std::string aside = name + std::string(kAside);
  for (int shift = 60; shift >= 0; shift -= 4) aside.push_back(kDigits[(random >> shift) & 0xF]);
  return aside;
}

// What one removal of what was set aside may spend. Another user who holds open a folder that
// was set aside (Component, which they made or opened while the data folder was open to all)
// can add to it through that descriptor as fast as it is emptied: past this budget, what is
// left stays set aside, unused, and a later run tries again.
internal::RemovalBudget SetAsideBudget() {
  internal::RemovalBudget budget;
  budget.entries = 10000;
  budget.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  return budget;
}

// Sets `name` inside the closed folder `at` aside, whatever stands there (a folder another
// user filled, a link, a file): moved into a fresh folder of the installer's own beside it,
// so nothing there is used again; then removed within SetAsideBudget() without following a
// link; then made afresh. The folder that holds it is made here, in the closed folder, and
// closed to everyone else: another user could have made a folder of its name while the
// folder was open, but never one that the administrators own, so that a later run
// (RemoveSetAside) knows what is its own to remove.
FolderTrust SetAsideAndRemake(int at, const std::string& name) {
  std::string aside;
  for (int tries = 0;; ++tries) {
    aside = AsideName(name);
    if (aside.empty()) return FailedErrno();
    if (::mkdirat(at, aside.c_str(), 0700) == 0) break;
    if (errno != EEXIST || tries == 8) return FailedErrno();
  }
  const Reached<UniqueFd> holder = OpenFolderAt(at, aside);
  if (!holder.ok() || !SetAdminOnlyMode(holder->get())) return FailedErrno();
  if (::renameat2(at, name.c_str(), holder->get(), name.c_str(), RENAME_NOREPLACE) != 0 && errno != ENOENT) {
    const FolderTrust failed = FailedErrno();
    ::unlinkat(at, aside.c_str(), AT_REMOVEDIR);
    return failed;
  }
  // What cannot be removed now (another user's folder that this user may not empty, one they
  // keep filling) stays in the folder set aside, which nothing uses: the folder made afresh
  // is what counts.
  internal::RemovalBudget budget = SetAsideBudget();
  internal::RemoveTreeAt(at, aside, budget);
  return MakeAt(at, name);
}

// Resolves every folder of the path but its last name, never through a link.
Reached<internal::NoLinkParent> OpenParentFolder(std::u16string_view path) {
  using Result = Reached<internal::NoLinkParent>;
  auto parent = internal::OpenParentNoLink(path);
  if (!parent.ok()) {
    return Result::Not(parent.code() == win::ERROR_UNTRUSTED_MOUNT_POINT ? FolderTrust::kLinkOnTheWay
                                                                          : Failed(parent.code()));
  }
  // A drive's root belongs to the machine, not to a program.
  if (parent->name.empty()) return Result::Not(Failed(win::ERROR_ACCESS_DENIED));
  return Result(std::move(parent).value());
}

}  // namespace

FolderTrust CreateAdminOnlyFolder(std::u16string_view path) {
  const Reached<internal::NoLinkParent> parent = OpenParentFolder(path);
  if (!parent.ok()) return parent.why_not();
  return MakeAt(parent->folder.get(), parent->name);
}

FolderTrust CloseAdminOnlyFolder(std::u16string_view path, std::u16string_view own_folder) {
  if (!internal::IsPlainName(own_folder)) return Failed(win::ERROR_INVALID_NAME);
  const Reached<internal::NoLinkParent> parent = OpenParentFolder(path);
  if (!parent.ok()) return parent.why_not();
  const Reached<UniqueFd> folder = OpenFolderAt(parent->folder.get(), parent->name);
  if (!folder.ok()) return folder.why_not();
  FolderTrust trust = Judge(folder->get());
  if (trust == FolderTrust::kOthersMayWrite) {
    if (!SetAdminOnlyMode(folder->get())) return FailedErrno();
    // A file system that keeps no mode bits may take the change without making it.
    trust = Judge(folder->get());
  }
  if (trust != FolderTrust::kTrusted) return trust;
  return SetAsideAndRemake(folder->get(), Utf16ToUtf8(own_folder));
}

std::size_t RemoveSetAside(std::u16string_view path, std::u16string_view own_folder) {
  if (!internal::IsPlainName(own_folder)) return 0;
  const Reached<internal::NoLinkParent> parent = OpenParentFolder(path);
  if (!parent.ok()) return 0;
  const Reached<UniqueFd> folder = OpenFolderAt(parent->folder.get(), parent->name);
  if (!folder.ok() || Judge(folder->get()) != FolderTrust::kTrusted) return 0;
  // Only administrators add names here: the listing ends.
  const std::string name = Utf16ToUtf8(own_folder);
  std::vector<std::string> asides;
  const int listed = ::openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return 0;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return 0;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (IsAsideName(entry->d_name, name)) asides.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  internal::RemovalBudget budget = SetAsideBudget();
  std::size_t left = 0;
  for (const std::string& aside : asides) {
    // Not the installer's own (made while the folder was open): left as it is.
    const Reached<UniqueFd> held = OpenFolderAt(folder->get(), aside);
    if (!held.ok() || Judge(held->get()) != FolderTrust::kTrusted) continue;
    if (!internal::RemoveTreeAt(folder->get(), aside, budget)) ++left;
  }
  return left;
}

}  // namespace platform
