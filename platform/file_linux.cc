// Host side of the file service: POSIX descriptors behind win::HANDLE.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/internal/eintr.h"
#include "platform/internal/file_in.h"
#include "platform/internal/handle.h"
#include "platform/internal/no_link_walk.h"
#include "platform/internal/stream_mode.h"
#include "platform/internal/unique_fd.h"
#include "platform/mitigation.h"
#include "platform/path.h"
#include "platform/text.h"

namespace platform::internal {
FileObject::~FileObject() {
  if (fd >= 0) ::close(fd);
}
}  // namespace platform::internal

namespace win {
namespace {

using platform::internal::FileObject;

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

BOOL FailErrno() { return Fail(platform::internal::ErrnoToWin32(errno)); }

// Maps a path; on failure sets the last error and returns false.
bool Host(std::u16string_view path, std::string& out) {
  auto mapped = platform::ToHostPath(path);
  if (!mapped.ok()) {
    SetLastError(mapped.code());
    return false;
  }
  out = std::move(mapped).value();
  return true;
}

// Where a path-taking call acts: the open folder that holds the path's last name, and that
// name, for the host's *at calls. Without the redirection trust policy the folder is opened
// as the host resolves it, links and all, as Windows does without it. With the policy
// (platform/mitigation.h) it is walked from the drive's folder without passing a link, and a
// link at the name is never followed either: the calls that would follow one fail instead.
struct Target {
  platform::internal::UniqueFd folder;
  std::string name;  // "." for a drive's root
  bool no_links = false;

  int at() const { return folder.get(); }
  // For a call that would follow a link at the name.
  int OpenNoFollow() const { return no_links ? O_NOFOLLOW : 0; }
  int StatNoFollow() const { return no_links ? AT_SYMLINK_NOFOLLOW : 0; }
  // The code of a failed call on the name. The folder is open, so a missing name is
  // ERROR_FILE_NOT_FOUND (Windows gives 3 only for a missing folder on the way, which
  // Resolve reports); a link the policy refused is ERROR_UNTRUSTED_MOUNT_POINT.
  DWORD Code(int err) const {
    if (err == ENOENT) return ERROR_FILE_NOT_FOUND;
    if (err == ELOOP && no_links) return ERROR_UNTRUSTED_MOUNT_POINT;
    return platform::internal::ErrnoToWin32(err);
  }
};

// On failure sets the last error (the path's own codes, ERROR_PATH_NOT_FOUND for a folder on
// the way that is missing or no folder, ERROR_UNTRUSTED_MOUNT_POINT for a link there under
// the policy) and returns false.
bool Resolve(std::u16string_view path, Target& target) {
  target.no_links = platform::internal::RedirectionTrustEnforced();
  if (target.no_links) {
    auto parent = platform::internal::OpenParentNoLink(path);
    if (!parent.ok()) {
      SetLastError(parent.code());
      return false;
    }
    target.folder = std::move(parent->folder);
    target.name = parent->name.empty() ? std::string(".") : std::move(parent->name);
    return true;
  }
  std::string host;
  if (!Host(path, host)) return false;
  // A trailing separator stays on the name: the host then wants a folder there, as Windows does.
  std::size_t end = host.size();
  while (end > 1 && host[end - 1] == '/') --end;
  const std::size_t slash = host.find_last_of('/', end - 1);
  const std::string parent = slash == 0 ? std::string("/") : host.substr(0, slash);
  target.name = slash + 1 < host.size() ? host.substr(slash + 1) : std::string(".");
  target.folder = platform::internal::UniqueFd(platform::internal::RetryOnEintr(
      [&] { return ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }));
  if (!target.folder.valid()) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                     : platform::internal::ErrnoToWin32(errno));
    return false;
  }
  return true;
}

// fstatat for a call that follows a link at the name: under the policy a link there fails
// with ELOOP, as the call itself would.
int StatFollowing(const Target& t, struct stat& st) {
  if (::fstatat(t.at(), t.name.c_str(), &st, t.StatNoFollow()) != 0) return -1;
  if (t.no_links && S_ISLNK(st.st_mode)) {
    errno = ELOOP;
    return -1;
  }
  return 0;
}

// The runtime's errno for a path that the layer refused before any host call: the C runtime
// maps code 448 to EINVAL.
int RuntimeErrno(DWORD code, int otherwise) {
  return code == ERROR_UNTRUSTED_MOUNT_POINT ? EINVAL : otherwise;
}

FileObject* AsFile(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  return dynamic_cast<FileObject*>(h);
}

// "\\.\X:", "\\?\X:", "\\.\PhysicalDriveN" and "\\.\ScsiN:" name devices, not files.
bool DeviceName(std::u16string_view path, std::u16string& device) {
  if (path.size() < 5) return false;
  if (!(path.substr(0, 4) == u"\\\\.\\" || path.substr(0, 4) == u"\\\\?\\")) return false;
  std::u16string_view rest = path.substr(4);
  bool volume = rest.size() == 2 && rest[1] == u':';
  bool disk = rest.size() > 13 && rest.substr(0, 13) == u"PhysicalDrive";
  bool scsi = rest.size() > 5 && rest.substr(0, 4) == u"Scsi" && rest.back() == u':';
  if (!volume && !disk && !scsi) return false;
  device.assign(rest);
  return true;
}

bool CopyContents(const Target& from, const Target& to, int& err) {
  int in = ::openat(from.at(), from.name.c_str(), O_RDONLY | O_CLOEXEC | from.OpenNoFollow());
  if (in < 0) {
    err = errno;
    return false;
  }
  int out = ::openat(to.at(), to.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | to.OpenNoFollow(), 0644);
  if (out < 0) {
    err = errno;
    ::close(in);
    return false;
  }
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t r = platform::internal::RetryOnEintr([&] { return ::read(in, buf, sizeof buf); });
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    if (!platform::internal::WriteAll(out, buf, static_cast<size_t>(r))) {
      ok = false;
      break;
    }
  }
  err = ok ? 0 : errno;
  if (::close(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  ::close(in);
  return ok;
}

// fopen's open flags for a runtime stream mode; -1 for a mode fopen refuses.
int StreamOpenFlags(std::u16string_view mode) {
  const auto m = platform::internal::ParseStreamMode(mode);
  if (!m) return -1;
  const bool r = m->access & GENERIC_READ, w = m->access & GENERIC_WRITE;
  int flags = (r && w) ? O_RDWR : w ? O_WRONLY : O_RDONLY;
  switch (m->disposition) {
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    default: break;
  }
  if (m->append) flags |= O_APPEND;
  return flags;
}

// A runtime stream mode without the text/binary and encoding letters the host does not know.
std::string HostMode(std::u16string_view mode) {
  std::string host_mode;
  for (char c : platform::Utf16ToUtf8(mode)) {
    if (c == ',') break;
    if (c == 't' || c == 'N' || c == 'S' || c == 'R' || c == 'T' || c == 'D') continue;
    host_mode.push_back(c);
  }
  return host_mode;
}

// CreateFileW on the name that `t` holds.
HANDLE CreateFileAt(const Target& t, DWORD desired_access, DWORD creation_disposition, DWORD flags_and_attributes) {
  // With the flag a link at the name is the thing met (below); under the policy, without
  // the flag, it is refused instead of followed.
  const bool no_follow = flags_and_attributes & FILE_FLAG_OPEN_REPARSE_POINT;
  const int nofollow = no_follow ? O_NOFOLLOW : t.OpenNoFollow();
  auto link_code = [&] { return no_follow ? ERROR_STOPPED_ON_SYMLINK : ERROR_UNTRUSTED_MOUNT_POINT; };

  struct stat st;
  bool existed = ::fstatat(t.at(), t.name.c_str(), &st, nofollow ? AT_SYMLINK_NOFOLLOW : 0) == 0;
  if (existed && S_ISLNK(st.st_mode) && !no_follow) {
    SetLastError(ERROR_UNTRUSTED_MOUNT_POINT);
    return INVALID_HANDLE_VALUE;
  }
  if (existed && S_ISDIR(st.st_mode)) {
    if (!(flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS) || creation_disposition != OPEN_EXISTING) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    int fd = ::openat(t.at(), t.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | nofollow);
    if (fd < 0) {
      SetLastError(errno == ELOOP && nofollow ? link_code() : t.Code(errno));
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return new FileObject(fd);
  }

  int flags = O_CLOEXEC | nofollow;
  bool r = desired_access & GENERIC_READ, w = desired_access & GENERIC_WRITE;
  flags |= (r && w) ? O_RDWR : w ? O_WRONLY : O_RDONLY;
  switch (creation_disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING:
      if (!w) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
      }
      flags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  if ((flags & O_TRUNC) && !w) flags = (flags & ~(O_RDONLY | O_WRONLY | O_RDWR)) | O_RDWR;
  // A handle for queries only: the host opens anything at the name for that, a socket too.
  const bool query_only = !r && !w && creation_disposition == OPEN_EXISTING;
  if (query_only) flags = O_PATH | O_CLOEXEC | nofollow;
  // Windows never waits in the open for a pipe's other end: neither does the host's.
  flags |= query_only ? 0 : O_NONBLOCK;
  int fd = ::openat(t.at(), t.name.c_str(), flags, 0644);
  // With O_PATH, O_NOFOLLOW opens a link itself instead of failing: it fails as other opens do.
  if (fd >= 0 && query_only && nofollow) {
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || S_ISLNK(opened.st_mode)) {
      ::close(fd);
      fd = -1;
      errno = ELOOP;
    }
  }
  // O_NOFOLLOW met a link at the last name (O_EXCL reports a taken name first).
  if (fd < 0 && errno == ELOOP && nofollow) {
    const bool creates = creation_disposition == CREATE_ALWAYS || creation_disposition == OPEN_ALWAYS;
    if (!no_follow || !creates) {
      SetLastError(link_code());
      return INVALID_HANDLE_VALUE;
    }
    // The link itself goes, never what it names; the new file must be the one made here.
    if (::unlinkat(t.at(), t.name.c_str(), 0) != 0) {
      SetLastError(t.Code(errno));
      return INVALID_HANDLE_VALUE;
    }
    existed = false;
    fd = ::openat(t.at(), t.name.c_str(), (flags & ~O_TRUNC) | O_CREAT | O_EXCL, 0644);
  }
  if (fd < 0) {
    DWORD code = errno == EEXIST ? ERROR_FILE_EXISTS
               : errno == ELOOP && nofollow ? link_code()
               : t.Code(errno);
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  }
  const int status = query_only ? 0 : ::fcntl(fd, F_GETFL);
  if (!query_only && (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)) {
    const int err = errno;
    ::close(fd);
    SetLastError(platform::internal::ErrnoToWin32(err));
    return INVALID_HANDLE_VALUE;
  }
  if ((flags_and_attributes & FILE_FLAG_DELETE_ON_CLOSE) && ::unlinkat(t.at(), t.name.c_str(), 0) != 0) {
    const int err = errno;
    ::close(fd);
    SetLastError(t.Code(err));
    return INVALID_HANDLE_VALUE;
  }
  bool reports_existing = creation_disposition == OPEN_ALWAYS || creation_disposition == CREATE_ALWAYS;
  SetLastError(reports_existing && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return new FileObject(fd);
}

// DeleteFileW on the name that `t` holds.
BOOL DeleteFileAt(const Target& t) {
  struct stat st;
  if (::fstatat(t.at(), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Fail(t.Code(errno));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (::unlinkat(t.at(), t.name.c_str(), 0) != 0) return Fail(t.Code(errno));
  return TRUE;
}

// The place of `name` inside a folder that WalkToFolder opened: the folder's own descriptor
// (a copy) and the name. A link at the name is never followed there, as on the walk.
bool PlaceIn(HANDLE folder, std::u16string_view name, Target& target) {
  FileObject* f = AsFile(folder);
  struct stat st;
  if (f == nullptr || ::fstat(f->fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!platform::internal::IsPlainName(name)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  target.folder = platform::internal::UniqueFd(::fcntl(f->fd, F_DUPFD_CLOEXEC, 0));
  if (!target.folder.valid()) {
    SetLastError(platform::internal::ErrnoToWin32(errno));
    return false;
  }
  target.name = platform::Utf16ToUtf8(name);
  target.no_links = true;
  return true;
}

}  // namespace

HANDLE CreateFileW(std::u16string_view path, DWORD desired_access, DWORD /*share_mode*/,
                   DWORD creation_disposition, DWORD flags_and_attributes) {
  std::u16string device;
  if (DeviceName(path, device)) {
    KernelObject* h = platform::internal::OpenDevice(device, desired_access);
    return h == nullptr ? INVALID_HANDLE_VALUE : h;
  }
  Target t;
  if (!Resolve(path, t)) return INVALID_HANDLE_VALUE;
  return CreateFileAt(t, desired_access, creation_disposition, flags_and_attributes);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* read) {
  FileObject* f = AsFile(file);
  if (read) *read = 0;
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  const ssize_t n = platform::internal::RetryOnEintr([&] { return ::read(f->fd, buffer, to_read); });
  if (n < 0) return FailErrno();
  if (read) *read = static_cast<DWORD>(n);
  return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD to_write, DWORD* written) {
  FileObject* f = AsFile(file);
  if (written) *written = 0;
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  const char* p = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < to_write) {
    const ssize_t n =
        platform::internal::RetryOnEintr([&] { return ::write(f->fd, p + done, to_write - done); });
    if (n < 0) {
      if (written) *written = done;
      return FailErrno();
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, std::int64_t distance, std::int64_t* new_position,
                      DWORD move_method) {
  FileObject* f = AsFile(file);
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  int whence = move_method == FILE_BEGIN ? SEEK_SET : move_method == FILE_CURRENT ? SEEK_CUR
             : move_method == FILE_END ? SEEK_END : -1;
  if (whence < 0) return Fail(ERROR_INVALID_PARAMETER);
  off_t pos = ::lseek(f->fd, distance, whence);
  if (pos < 0) return Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : platform::internal::ErrnoToWin32(errno));
  if (new_position) *new_position = pos;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  FileObject* f = AsFile(file);
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
  struct stat st;
  if (pos < 0 || ::fstat(f->fd, &st) != 0) return FailErrno();
  if (pos > st.st_size) {
    // Windows reserves the space of a grown file, so a size the disk cannot hold fails here
    // with ERROR_DISK_FULL. The check is made against the free space before growing (the
    // host file stays sparse), so a wild size never fills the disk.
    struct statvfs vfs;
    if (::fstatvfs(f->fd, &vfs) == 0 &&
        static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize <
            static_cast<unsigned long long>(pos - st.st_size)) {
      return Fail(ERROR_DISK_FULL);
    }
  }
  if (::ftruncate(f->fd, pos) != 0) return FailErrno();
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, std::int64_t* size) {
  FileObject* f = AsFile(file);
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return FailErrno();
  if (size) *size = st.st_size;
  return TRUE;
}

DWORD GetFileType(HANDLE file) {
  FileObject* f = AsFile(file);
  if (f == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  struct stat st;
  if (::fstat(f->fd, &st) != 0) {
    SetLastError(platform::internal::ErrnoToWin32(errno));
    return FILE_TYPE_UNKNOWN;
  }
  if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return FILE_TYPE_DISK;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return FILE_TYPE_PIPE;
  if (S_ISCHR(st.st_mode)) return FILE_TYPE_CHAR;
  SetLastError(ERROR_SUCCESS);
  return FILE_TYPE_UNKNOWN;
}

BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  FileObject* f = AsFile(file);
  if (f == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return FailErrno();
  auto filetime = [](const struct timespec& ts) {
    // 100 ns units since 1601-01-01; the host counts from 1970-01-01.
    constexpr std::uint64_t kEpochDifference = 116444736000000000ull;
    const std::uint64_t t = kEpochDifference + static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull +
                            static_cast<std::uint64_t>(ts.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
  };
  BY_HANDLE_FILE_INFORMATION out;
  out.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY
                       : S_ISLNK(st.st_mode) ? FILE_ATTRIBUTE_REPARSE_POINT
                       : (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL
                                                : FILE_ATTRIBUTE_READONLY;
  out.ftCreationTime = filetime(st.st_ctim);
  out.ftLastAccessTime = filetime(st.st_atim);
  out.ftLastWriteTime = filetime(st.st_mtim);
  out.dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  out.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  out.nFileSizeLow = static_cast<DWORD>(size);
  out.nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  const std::uint64_t index = static_cast<std::uint64_t>(st.st_ino);
  out.nFileIndexHigh = static_cast<DWORD>(index >> 32);
  out.nFileIndexLow = static_cast<DWORD>(index);
  *info = out;
  return TRUE;
}

BOOL CloseHandle(HANDLE object) {
  if (object == nullptr || object == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  delete object;
  return TRUE;
}

BOOL MoveFileExW(std::u16string_view from, std::u16string_view to, DWORD flags) {
  Target src, dst;
  if (!Resolve(from, src) || !Resolve(to, dst)) return FALSE;
  struct stat st_src, st_dst;
  if (::fstatat(src.at(), src.name.c_str(), &st_src, AT_SYMLINK_NOFOLLOW) != 0) return Fail(src.Code(errno));
  bool dst_exists = ::fstatat(dst.at(), dst.name.c_str(), &st_dst, AT_SYMLINK_NOFOLLOW) == 0;
  if (dst_exists) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(st_dst.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  }
  if (::renameat(src.at(), src.name.c_str(), dst.at(), dst.name.c_str()) != 0) {
    if (errno != EXDEV) return Fail(dst.Code(errno));
    if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(st_src.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    int err = 0;
    if (!CopyContents(src, dst, err)) {
      ::unlinkat(dst.at(), dst.name.c_str(), 0);
      return Fail(src.no_links && err == ELOOP ? ERROR_UNTRUSTED_MOUNT_POINT : platform::internal::ErrnoToWin32(err));
    }
    ::unlinkat(src.at(), src.name.c_str(), 0);
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    int dfd = ::openat(dst.at(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return TRUE;
}

BOOL DeleteFileW(std::u16string_view path) {
  Target t;
  if (!Resolve(path, t)) return FALSE;
  return DeleteFileAt(t);
}

DWORD GetFileAttributesW(std::u16string_view path) {
  Target t;
  if (!Resolve(path, t)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (StatFollowing(t, st) != 0) {
    SetLastError(t.Code(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  DWORD attrs = (st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY;
  return attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs;
}

BOOL CreateDirectoryW(std::u16string_view path) {
  Target t;
  if (!Resolve(path, t)) return FALSE;
  if (::mkdirat(t.at(), t.name.c_str(), 0755) != 0) {
    // A missing parent is always "path not found" for a folder create.
    DWORD code = t.Code(errno);
    return Fail(code == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : code);
  }
  return TRUE;
}

DWORD GetFullPathNameW(std::u16string_view path, DWORD buffer_length, char16_t* buffer,
                       char16_t** file_part) {
  auto full = platform::FullWindowsPath(path);
  if (!full.ok()) {
    SetLastError(full.code());
    return 0;
  }
  const std::u16string& s = *full;
  if (buffer == nullptr || buffer_length < s.size() + 1) return static_cast<DWORD>(s.size() + 1);
  std::copy(s.begin(), s.end(), buffer);
  buffer[s.size()] = u'\0';
  if (file_part) {
    size_t slash = s.find_last_of(u'\\');
    *file_part = (slash == std::u16string::npos || slash + 1 == s.size()) ? nullptr : buffer + slash + 1;
  }
  return static_cast<DWORD>(s.size());
}

BOOL SetCurrentDirectoryW(std::u16string_view path) {
  Target t;
  if (!Resolve(path, t)) return FALSE;
  platform::internal::UniqueFd folder(
      t.no_links ? platform::internal::OpenFolderAtNoLink(t.at(), t.name, O_PATH)
                 : ::openat(t.at(), t.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid() || ::fchdir(folder.get()) != 0) return Fail(t.Code(errno));
  return TRUE;
}

DWORD GetModuleFileNameW(void* module, char16_t* buffer, DWORD size) {
  if (module != nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  char exe[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n < 0) {
    SetLastError(platform::internal::ErrnoToWin32(errno));
    return 0;
  }
  exe[n] = '\0';
  std::u16string w = platform::ToWindowsPath(exe);
  if (size == 0 || buffer == nullptr) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (w.size() + 1 > size) {
    std::copy(w.begin(), w.begin() + (size - 1), buffer);
    buffer[size - 1] = u'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::copy(w.begin(), w.end(), buffer);
  buffer[w.size()] = u'\0';
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(w.size());
}

std::FILE* _wfopen(std::u16string_view path, std::u16string_view mode) {
  Target t;
  if (!Resolve(path, t)) {
    const DWORD code = GetLastError();
    errno = RuntimeErrno(code, code == ERROR_PATH_NOT_FOUND ? ENOENT : EINVAL);
    return nullptr;
  }
  const std::string host_mode = HostMode(mode);
  const int flags = StreamOpenFlags(mode);
  if (flags < 0) {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int fd = platform::internal::RetryOnEintr(
      [&] { return ::openat(t.at(), t.name.c_str(), flags | O_CLOEXEC | t.OpenNoFollow(), 0666); });
  if (fd < 0) {
    const DWORD code = t.Code(errno);
    SetLastError(code);
    errno = RuntimeErrno(code, errno);
    return nullptr;
  }
  // The host opens folders for reading; the Windows runtime refuses them.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EACCES;
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::FILE* f = ::fdopen(fd, host_mode.c_str());
  if (f == nullptr) {
    const int err = errno;
    ::close(fd);
    SetLastError(platform::internal::ErrnoToWin32(err));
    errno = err;
  }
  return f;
}

std::FILE* _wfsopen(std::u16string_view path, std::u16string_view mode, int /*share_flag*/) {
  return _wfopen(path, mode);
}

int _open_osfhandle(std::intptr_t os_handle, int flags) {
  FileObject* f = AsFile(reinterpret_cast<HANDLE>(os_handle));
  if (f == nullptr || f->fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (flags & _O_APPEND) {
    const int status = ::fcntl(f->fd, F_GETFL);
    if (status < 0 || ::fcntl(f->fd, F_SETFL, status | O_APPEND) != 0) return -1;
  }
  const int fd = f->fd;
  f->fd = -1;
  delete f;
  return fd;
}

std::FILE* _wfdopen(int fd, std::u16string_view mode) {
  std::FILE* f = ::fdopen(fd, HostMode(mode).c_str());
  if (f == nullptr) SetLastError(platform::internal::ErrnoToWin32(errno));
  return f;
}

int _close(int fd) { return ::close(fd); }

int _fseeki64(std::FILE* stream, std::int64_t offset, int origin) {
  if (stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return ::fseeko(stream, static_cast<off_t>(offset), origin);
}

std::int64_t _ftelli64(std::FILE* stream) {
  if (stream == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return ::ftello(stream);
}

int _waccess(std::u16string_view path, int mode) {
  Target t;
  if (!Resolve(path, t)) {
    errno = RuntimeErrno(GetLastError(), ENOENT);
    return -1;
  }
  struct stat st;
  if (StatFollowing(t, st) != 0) {
    const DWORD code = t.Code(errno);
    SetLastError(code);
    errno = RuntimeErrno(code, ENOENT);
    return -1;
  }
  // A file without the owner's write bit is Windows' read-only file, also for root.
  if ((mode & 2) && !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR)) {
    errno = EACCES;
    return -1;
  }
  int want = F_OK;
  if (mode & 2) want |= W_OK;
  if (mode & 4) want |= R_OK;
  if (::faccessat(t.at(), t.name.c_str(), want, t.StatNoFollow()) != 0) {
    errno = errno == ENOENT || errno == ENOTDIR ? ENOENT : EACCES;
    return -1;
  }
  return 0;
}

}  // namespace win

namespace platform {

win::HANDLE WalkToFolder(std::u16string_view path, win::DWORD disposition) {
  if (disposition != win::OPEN_EXISTING && disposition != win::OPEN_ALWAYS) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return win::INVALID_HANDLE_VALUE;
  }
  auto folder = internal::OpenFolderNoLink(path, disposition == win::OPEN_ALWAYS, 0755);
  if (!folder.ok()) {
    win::SetLastError(folder.code());
    return win::INVALID_HANDLE_VALUE;
  }
  win::SetLastError(win::ERROR_SUCCESS);
  return new internal::FileObject(std::move(folder).value().release());
}

namespace internal {

win::HANDLE CreateFileIn(win::HANDLE folder, std::u16string_view name, win::DWORD desired_access,
                         win::DWORD creation_disposition, win::DWORD flags_and_attributes) {
  win::Target t;
  if (!win::PlaceIn(folder, name, t)) return win::INVALID_HANDLE_VALUE;
  return win::CreateFileAt(t, desired_access, creation_disposition, flags_and_attributes);
}

win::BOOL DeleteFileIn(win::HANDLE folder, std::u16string_view name) {
  win::Target t;
  if (!win::PlaceIn(folder, name, t)) return win::FALSE;
  return win::DeleteFileAt(t);
}

}  // namespace internal
}  // namespace platform

namespace winfs {
namespace {

bool Host(std::u16string_view path, std::string& out, std::error_code& ec) {
  auto mapped = platform::ToHostPath(path);
  if (!mapped.ok()) {
    ec = std::error_code(static_cast<int>(mapped.code()), std::system_category());
    return false;
  }
  out = std::move(mapped).value();
  return true;
}

void ToWin32(std::error_code& ec) {
  if (ec) ec = std::error_code(static_cast<int>(platform::internal::ErrnoToWin32(ec.value())), std::system_category());
}

// The status of a path as a query that follows a link at the name; false, with the last
// error set, when there is none or the policy refused the path.
bool Status(std::u16string_view path, struct stat& st) {
  win::Target t;
  if (!win::Resolve(path, t)) return false;
  if (win::StatFollowing(t, st) == 0) return true;
  win::SetLastError(t.Code(errno));
  return false;
}

}  // namespace

bool exists(std::u16string_view path) {
  struct stat st;
  return Status(path, st);
}

bool is_directory(std::u16string_view path) {
  struct stat st;
  return Status(path, st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(std::u16string_view path) {
  struct stat st;
  return Status(path, st) && S_ISREG(st.st_mode);
}

bool is_symlink(std::u16string_view path) {
  win::Target t;
  struct stat st;
  return win::Resolve(path, t) && ::fstatat(t.at(), t.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(st.st_mode);
}

bool create_directories(std::u16string_view path, std::error_code& ec) {
  ec.clear();
  if (platform::internal::RedirectionTrustEnforced()) {
    auto folder = platform::internal::OpenFolderNoLink(path, /*create=*/true, 0755);
    if (!folder.ok()) ec = std::error_code(static_cast<int>(folder.code()), std::system_category());
    return folder.ok();
  }
  std::string host;
  if (!Host(path, host, ec)) return false;
  std::filesystem::create_directories(host, ec);
  ToWin32(ec);
  if (ec) return false;
  return std::filesystem::is_directory(host);
}

bool remove(std::u16string_view path, std::error_code& ec) {
  ec.clear();
  win::Target t;
  if (!win::Resolve(path, t)) {
    // A missing folder on the way means nothing is there, as for a missing name.
    if (win::GetLastError() != win::ERROR_PATH_NOT_FOUND) {
      ec = std::error_code(static_cast<int>(win::GetLastError()), std::system_category());
    }
    return false;
  }
  // What std::filesystem::remove does: the name itself (never what a link names), or an
  // empty folder; nothing there is no error.
  int rc = ::unlinkat(t.at(), t.name.c_str(), 0);
  if (rc != 0 && errno == EISDIR) rc = ::unlinkat(t.at(), t.name.c_str(), AT_REMOVEDIR);
  if (rc == 0) return true;
  if (errno != ENOENT) ec = std::error_code(static_cast<int>(t.Code(errno)), std::system_category());
  return false;
}

std::uintmax_t file_size(std::u16string_view path, std::error_code& ec) {
  ec.clear();
  win::Target t;
  if (!win::Resolve(path, t)) {
    ec = std::error_code(static_cast<int>(win::GetLastError()), std::system_category());
    return static_cast<std::uintmax_t>(-1);
  }
  struct stat st;
  int err = win::StatFollowing(t, st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
  if (err != 0) {
    ec = std::error_code(static_cast<int>(t.Code(err)), std::system_category());
    return static_cast<std::uintmax_t>(-1);
  }
  return static_cast<std::uintmax_t>(st.st_size);
}

ifstream::ifstream(std::u16string_view path) : std::istream(nullptr) {
  win::Target t;
  if (!win::Resolve(path, t)) return;
  const int fd = platform::internal::RetryOnEintr(
      [&] { return ::openat(t.at(), t.name.c_str(), O_RDONLY | O_CLOEXEC | t.OpenNoFollow()); });
  if (fd < 0) {
    win::SetLastError(t.Code(errno));
    return;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    win::SetLastError(win::ERROR_ACCESS_DENIED);
    return;
  }
  // Owns the descriptor from here on.
  file_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in | std::ios::binary);
  rdbuf(file_.get());
}

ifstream::~ifstream() = default;

}  // namespace winfs
