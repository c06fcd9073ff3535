/*
 * Writes extracted entries below a borrowed root descriptor, resolving each path one component at
 * a time without following links. For each file, CreateFile must come first, then any number of
 * Write calls, then CloseFile. Folders are made with MakeFolder, and Finish runs last to set the
 * recorded folder times. Parent caches the descriptor of the last folder it reached and reuses it
 * for the next entry in the same folder. Fail turns ELOOP into kUnsafeEntry and any other errno
 * into kWriteFailed, with a text.
 */
#include "platform/bit7z/internal/folder_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/internal/eintr.h"
#include "platform/internal/no_link_walk.h"

namespace bit7z::internal {
namespace {

using platform::internal::RetryOnEintr;

// Returning the result as std::string relies on the GNU form, which returns a pointer to the text;
// the text is copied before `buffer` goes out of scope.
std::string ErrnoText(int err) {
  char buffer[128];
  return ::strerror_r(err, buffer, sizeof buffer);
}

// ELOOP is what a refused link reports, both from the no-link folder walk and from O_NOFOLLOW.
Result Fail(int err, const char* what, const std::string& path, std::string& error) {
  if (err == ELOOP) {
    error = "a link stands on the way to " + path;
    return kUnsafeEntry;
  }
  error = std::string(what) + " " + path + ": " + ErrnoText(err);
  return kWriteFailed;
}

}  // namespace

// The folder is opened first, and created only on ENOENT when `create` is set. EEXIST from a
// concurrent creator is tolerated, and the reopen still refuses a link.
int OpenFolderAt(int folder, const std::string& name, bool create, mode_t mode) {
  int fd = platform::internal::OpenFolderAtNoLink(folder, name, O_RDONLY);
  if (fd < 0 && errno == ENOENT && create) {
    if (::mkdirat(folder, name.c_str(), mode) != 0 && errno != EEXIST) return -1;
    fd = platform::internal::OpenFolderAtNoLink(folder, name, O_RDONLY);
  }
  return fd;
}

int FolderWriter::Parent(const std::string& relative, bool create, std::string& leaf, Result& result,
                         std::string& error) {
  const std::size_t slash = relative.rfind('/');
  if (slash == std::string::npos) {
    leaf = relative;
    return root_;
  }
  leaf = relative.substr(slash + 1);
  const std::string folder = relative.substr(0, slash);
  // Consecutive entries in one folder, such as "a/b/x" then "a/b/y", open a and b only once.
  if (parent_.valid() && folder == parent_path_) return parent_.get();
  // The cache is dropped before the walk, so a walk that fails leaves no stale folder behind.
  parent_.Reset();
  parent_path_.clear();

  UniqueFd current;
  int at = root_;
  // Each component is opened from the previous descriptor; assigning `current` closes the previous
  // one after the next one is open.
  for (std::size_t start = 0; start <= folder.size();) {
    std::size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    int fd = OpenFolderAt(at, folder.substr(start, end - start), create, 0755);
    if (fd < 0) {
      // The error names the prefix up to the component that failed, for example "a/b" when b
      // cannot be opened.
      result = Fail(errno, create ? "cannot create the folder" : "cannot open the folder", folder.substr(0, end), error);
      return -1;
    }
    current = UniqueFd(fd);
    at = fd;
    start = end + 1;
  }
  parent_ = std::move(current);
  parent_path_ = folder;
  return parent_.get();
}

Result FolderWriter::MakeFolder(const std::string& relative, mode_t mode, const EntryTimes& times,
                                std::string& error) {
  std::string leaf;
  Result result = kOk;
  const int parent = Parent(relative, true, leaf, result, error);
  if (parent < 0) return result;
  // The owner keeps full access, so that the folder's own entries can be written into it.
  UniqueFd folder(OpenFolderAt(parent, leaf, true, (mode & 0777) | 0700));
  if (!folder.valid()) return Fail(errno, "cannot create the folder", relative, error);
  // Recorded here and applied only by Finish.
  if (times.set) folder_times_.emplace_back(relative, times);
  return kOk;
}

Result FolderWriter::CreateFile(const std::string& relative, mode_t mode, std::string& error) {
  std::string leaf;
  Result result = kOk;
  const int parent = Parent(relative, true, leaf, result, error);
  if (parent < 0) return result;
  const int fd = RetryOnEintr([&] {
    // O_NOFOLLOW makes a link at the leaf fail with ELOOP, which is reported as unsafe; O_TRUNC
    // overwrites an existing file; `& 0777` drops the setuid, setgid and sticky bits.
    return ::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode & 0777);
  });
  if (fd < 0) return Fail(errno, "cannot create", relative, error);
  file_ = UniqueFd(fd);
  file_path_ = relative;
  return kOk;
}

Result FolderWriter::Write(const void* data, std::size_t size, std::int64_t offset, std::string& error) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    // pwrite places each block at its own offset, so blocks with gaps between them still land
    // right; the loop finishes partial writes.
    const ssize_t n = RetryOnEintr([&] { return ::pwrite(file_.get(), bytes, size, offset); });
    // A write that takes nothing would never end; the host reports a full disk that way only
    // in theory, but treat it as one.
    if (n <= 0) return Fail(n < 0 ? errno : ENOSPC, "cannot write", file_path_, error);
    bytes += n;
    size -= static_cast<std::size_t>(n);
    offset += n;
  }
  return kOk;
}

Result FolderWriter::CloseFile(const EntryTimes& times, std::string& error) {
  if (times.set) {
    const timespec both[2] = {times.access, times.modify};
    if (::futimens(file_.get(), both) != 0) return Fail(errno, "cannot set the times of", file_path_, error);
  }
  // A delayed write error (a quota, a network disk) shows only here.
  if (::close(file_.release()) != 0 && errno != EINTR) return Fail(errno, "cannot finish", file_path_, error);
  return kOk;
}

Result FolderWriter::Finish(std::string& error) {
  // Last, since writing into a folder changes its times; setting them changes no other's.
  for (const auto& [relative, times] : folder_times_) {
    std::string leaf;
    Result result = kOk;
    // `create` is false here, so a folder that has disappeared since it was made fails instead of
    // being made again.
    const int parent = Parent(relative, false, leaf, result, error);
    if (parent < 0) return result;
    UniqueFd folder(OpenFolderAt(parent, leaf, false, 0));
    const timespec both[2] = {times.access, times.modify};
    // errno comes from whichever call failed, the open or futimens.
    if (!folder.valid() || ::futimens(folder.get(), both) != 0) {
      return Fail(errno, "cannot set the times of", relative, error);
    }
  }
  return kOk;
}

}  // namespace bit7z::internal
