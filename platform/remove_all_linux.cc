// Host side of winfs::remove_all: a tree removed through descriptors, never through a link.
//
// The path is resolved from its drive's folder by the walk that follows no link; below the
// name, every folder is opened from the one that holds it with O_NOFOLLOW, listed and
// emptied through its descriptor. A link met anywhere is removed as a link; a folder swapped
// for a link while the removal runs is never entered, and a folder moved elsewhere meanwhile
// is emptied where it now is, so nothing outside the tree is reached.
//
// An entry is taken for what its folder's listing says it is; the open that follows, which
// passes no link and takes nothing but a folder, is what decides. Every entry is spent from a
// budget, so that a folder someone keeps filling cannot hold the removal; and the tree is
// entered no deeper than kMaxDepth, so that a chain of folders cannot exhaust the stack.
// Another file system mounted inside the tree is never entered: it is not the tree's, and one
// that a process of another user serves (FUSE) could hold every call that reaches into it.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/internal/no_link_walk.h"
#include "platform/internal/tree_removal.h"

namespace winfs {
namespace {

using platform::internal::OpenFolderAtNoLink;
using platform::internal::RemovalBudget;
using platform::internal::RetryOnEintr;

constexpr std::uintmax_t kFailed = static_cast<std::uintmax_t>(-1);
// Deeper than any tree a program installs; Windows' own paths end long before.
constexpr int kMaxDepth = 256;

struct Removal {
  RemovalBudget& budget;
  std::uintmax_t count = 0;  // entries removed
  int depth = 0;             // folders open above the one being emptied
};

// Opens `name` inside `at` as a folder to empty: never through a link (ELOOP; ENOTDIR for
// what is no folder), and never into another file system mounted there (EBUSY, as the host
// answers for removing such a folder), which is decided before anything reaches into it.
int OpenFolderToEmpty(int at, const char* name) {
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  const long fd = RetryOnEintr([&] { return ::syscall(SYS_openat2, at, name, &how, sizeof how); });
  if (fd >= 0) return static_cast<int>(fd);
  if (errno == EXDEV) errno = EBUSY;
  // A host older than openat2 (Linux 5.6): the walk's own open.
  if (errno == ENOSYS) return OpenFolderAtNoLink(at, name, O_RDONLY);
  return -1;
}

// Removes `name` inside the open folder `at`: a folder with everything below it, anything
// else (a link included) by itself. `type` is what a listing said it is (DT_UNKNOWN when
// none did). False with errno set on the first failure.
bool RemoveEntry(int at, const char* name, unsigned char type, Removal& removal);

bool RemoveFolder(int at, const char* name, Removal& removal) {
  if (removal.depth == kMaxDepth) {
    errno = ENAMETOOLONG;
    return false;
  }
  const int fd = OpenFolderToEmpty(at, name);
  if (fd < 0) {
    // Swapped for a link or a file since it was seen: removed as what it now is.
    if (errno == ELOOP || errno == ENOTDIR) {
      if (::unlinkat(at, name, 0) != 0) return errno == ENOENT;
      ++removal.count;
      return true;
    }
    return errno == ENOENT;
  }
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  int err = 0;
  ++removal.depth;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      err = errno;  // 0 at the end of the listing
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!removal.budget.Spend()) {
      err = ETIMEDOUT;
      break;
    }
    if (!RemoveEntry(::dirfd(listing), entry->d_name, entry->d_type, removal)) {
      err = errno;
      break;
    }
  }
  --removal.depth;
  ::closedir(listing);
  if (err != 0) {
    errno = err;
    return false;
  }
  if (::unlinkat(at, name, AT_REMOVEDIR) != 0) {
    if (errno == ENOENT) return true;
    // A link or a file put in its place after it was emptied goes as itself.
    if (errno != ENOTDIR || ::unlinkat(at, name, 0) != 0) return false;
  }
  ++removal.count;
  return true;
}

bool RemoveEntry(int at, const char* name, unsigned char type, Removal& removal) {
  if (type == DT_UNKNOWN) {
    // From what the host already knows: a file system mounted at the name is not asked.
    struct statx st;
    if (::statx(at, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_TYPE, &st) != 0) return errno == ENOENT;
    type = S_ISDIR(st.stx_mode) ? DT_DIR : DT_REG;
  }
  if (type == DT_DIR) return RemoveFolder(at, name, removal);
  if (::unlinkat(at, name, 0) == 0) {
    ++removal.count;
    return true;
  }
  if (errno == ENOENT) return true;
  // A folder swapped in since it was listed.
  return errno == EISDIR && RemoveFolder(at, name, removal);
}

}  // namespace

std::uintmax_t remove_all(std::u16string_view path, std::error_code& ec) {
  ec.clear();
  auto parent = platform::internal::OpenParentNoLink(path);
  if (!parent.ok()) {
    // Nothing to remove when a folder on the way is missing.
    if (parent.code() == win::ERROR_PATH_NOT_FOUND) return 0;
    ec = std::error_code(static_cast<int>(parent.code()), std::system_category());
    return kFailed;
  }
  // A drive's root cannot be removed, as on Windows.
  if (parent->name.empty()) {
    ec = std::error_code(static_cast<int>(win::ERROR_ACCESS_DENIED), std::system_category());
    return kFailed;
  }
  RemovalBudget unbounded;
  Removal removal{unbounded};
  if (!RemoveEntry(parent->folder.get(), parent->name.c_str(), DT_UNKNOWN, removal)) {
    ec = std::error_code(static_cast<int>(platform::internal::ErrnoToWin32(errno)), std::system_category());
    return kFailed;
  }
  return removal.count;
}

}  // namespace winfs

namespace platform::internal {

bool RemoveTreeAt(int at, const std::string& name, RemovalBudget& budget) {
  if (!budget.Spend()) {
    errno = ETIMEDOUT;
    return false;
  }
  winfs::Removal removal{budget};
  return winfs::RemoveEntry(at, name.c_str(), DT_UNKNOWN, removal);
}

}  // namespace platform::internal
