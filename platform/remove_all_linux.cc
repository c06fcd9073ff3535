// Host side of winfs::remove_all: a tree removed through descriptors, never through a link.
//
// The path is resolved from its drive's folder by the walk that follows no link; below the
// name, every folder is opened from the one that holds it with O_NOFOLLOW, listed and
// emptied through its descriptor. A link met anywhere is removed as a link; a folder swapped
// for a link while the removal runs is never entered, and a folder moved elsewhere meanwhile
// is emptied where it now is, so nothing outside the tree is reached.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/file.h"
#include "platform/internal/no_link_walk.h"

namespace winfs {
namespace {

using platform::internal::OpenFolderAtNoLink;
using platform::internal::UniqueFd;

constexpr std::uintmax_t kFailed = static_cast<std::uintmax_t>(-1);

// Removes `name` inside the open folder `at`: a folder with everything below it, anything
// else (a link included) by itself. Adds what it removed to `count`; false with errno set on
// the first failure.
bool RemoveEntry(int at, const char* name, std::uintmax_t& count);

bool RemoveFolder(int at, const char* name, std::uintmax_t& count) {
  const int fd = OpenFolderAtNoLink(at, name, O_RDONLY);
  if (fd < 0) {
    // Swapped for a link or a file since it was seen: removed as what it now is.
    if (errno == ELOOP || errno == ENOTDIR) {
      if (::unlinkat(at, name, 0) != 0) return errno == ENOENT;
      ++count;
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
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      err = errno;  // 0 at the end of the listing
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!RemoveEntry(::dirfd(listing), entry->d_name, count)) {
      err = errno;
      break;
    }
  }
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
  ++count;
  return true;
}

bool RemoveEntry(int at, const char* name, std::uintmax_t& count) {
  struct stat st;
  if (::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (S_ISDIR(st.st_mode)) return RemoveFolder(at, name, count);
  if (::unlinkat(at, name, 0) == 0) {
    ++count;
    return true;
  }
  if (errno == ENOENT) return true;
  // A folder swapped in since it was seen.
  return errno == EISDIR && RemoveFolder(at, name, count);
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
  std::uintmax_t count = 0;
  if (!RemoveEntry(parent->folder.get(), parent->name.c_str(), count)) {
    ec = std::error_code(static_cast<int>(platform::internal::ErrnoToWin32(errno)), std::system_category());
    return kFailed;
  }
  return count;
}

}  // namespace winfs

namespace platform::internal {

bool RemoveTreeAt(int at, const std::string& name) {
  std::uintmax_t count = 0;
  return winfs::RemoveEntry(at, name.c_str(), count);
}

}  // namespace platform::internal
