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
#include "platform/internal/handle.h"
#include "platform/path.h"
#include "platform/text.h"
#include "platform/internal/eintr.h"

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

// ENOENT is 2 when the folder exists and 3 when it does not, as Windows tells them apart.
DWORD MissingCode(const std::string& host) {
  size_t slash = host.find_last_of('/');
  std::string parent = slash == std::string::npos || slash == 0 ? std::string("/") : host.substr(0, slash);
  struct stat st;
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

DWORD CodeFor(int err, const std::string& host) {
  if (err == ENOENT) return MissingCode(host);
  return platform::internal::ErrnoToWin32(err);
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

bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = platform::internal::RetryOnEintr([&] { return ::write(fd, data, n); });
    if (w < 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool CopyContents(const std::string& from, const std::string& to, int& err) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    err = errno;
    return false;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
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
    if (!WriteAll(out, buf, static_cast<size_t>(r))) {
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

}  // namespace

HANDLE CreateFileW(std::u16string_view path, DWORD desired_access, DWORD /*share_mode*/,
                   DWORD creation_disposition, DWORD flags_and_attributes) {
  std::u16string device;
  if (DeviceName(path, device)) {
    KernelObject* h = platform::internal::OpenDevice(device, desired_access);
    return h == nullptr ? INVALID_HANDLE_VALUE : h;
  }
  std::string host;
  if (!Host(path, host)) return INVALID_HANDLE_VALUE;
  const bool no_follow = flags_and_attributes & FILE_FLAG_OPEN_REPARSE_POINT;

  struct stat st;
  bool existed = (no_follow ? ::lstat(host.c_str(), &st) : ::stat(host.c_str(), &st)) == 0;
  if (existed && S_ISDIR(st.st_mode)) {
    if (!(flags_and_attributes & FILE_FLAG_BACKUP_SEMANTICS) || creation_disposition != OPEN_EXISTING) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0));
    if (fd < 0) {
      SetLastError(errno == ELOOP && no_follow ? ERROR_STOPPED_ON_SYMLINK : CodeFor(errno, host));
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return new FileObject(fd);
  }

  int flags = O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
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
  // Windows never waits in the open for a pipe's other end: neither does the host's.
  flags |= O_NONBLOCK;
  int fd = ::open(host.c_str(), flags, 0644);
  // O_NOFOLLOW met a link at the last name (O_EXCL reports a taken name first).
  if (fd < 0 && errno == ELOOP && no_follow) {
    const bool creates = creation_disposition == CREATE_ALWAYS || creation_disposition == OPEN_ALWAYS;
    if (!creates) {
      SetLastError(ERROR_STOPPED_ON_SYMLINK);
      return INVALID_HANDLE_VALUE;
    }
    // The link itself goes, never what it names; the new file must be the one made here.
    if (::unlink(host.c_str()) != 0) {
      SetLastError(CodeFor(errno, host));
      return INVALID_HANDLE_VALUE;
    }
    existed = false;
    fd = ::open(host.c_str(), (flags & ~O_TRUNC) | O_CREAT | O_EXCL, 0644);
  }
  if (fd < 0) {
    DWORD code = errno == EEXIST ? ERROR_FILE_EXISTS
               : errno == ELOOP && no_follow ? ERROR_STOPPED_ON_SYMLINK
               : CodeFor(errno, host);
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    SetLastError(platform::internal::ErrnoToWin32(err));
    return INVALID_HANDLE_VALUE;
  }
  if ((flags_and_attributes & FILE_FLAG_DELETE_ON_CLOSE) && ::unlink(host.c_str()) != 0) {
    const int err = errno;
    ::close(fd);
    SetLastError(CodeFor(err, host));
    return INVALID_HANDLE_VALUE;
  }
  bool reports_existing = creation_disposition == OPEN_ALWAYS || creation_disposition == CREATE_ALWAYS;
  SetLastError(reports_existing && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return new FileObject(fd);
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

BOOL CloseHandle(HANDLE object) {
  if (object == nullptr || object == INVALID_HANDLE_VALUE) return Fail(ERROR_INVALID_HANDLE);
  delete object;
  return TRUE;
}

BOOL MoveFileExW(std::u16string_view from, std::u16string_view to, DWORD flags) {
  std::string src, dst;
  if (!Host(from, src) || !Host(to, dst)) return FALSE;
  struct stat st_src, st_dst;
  if (::lstat(src.c_str(), &st_src) != 0) return Fail(CodeFor(errno, src));
  bool dst_exists = ::lstat(dst.c_str(), &st_dst) == 0;
  if (dst_exists) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(st_dst.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  }
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    if (errno != EXDEV) return Fail(CodeFor(errno, dst));
    if (!(flags & MOVEFILE_COPY_ALLOWED) || S_ISDIR(st_src.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
    int err = 0;
    if (!CopyContents(src, dst, err)) {
      ::unlink(dst.c_str());
      return Fail(platform::internal::ErrnoToWin32(err));
    }
    ::unlink(src.c_str());
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    std::string parent = dst.substr(0, dst.find_last_of('/'));
    int dfd = ::open(parent.empty() ? "/" : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return TRUE;
}

BOOL DeleteFileW(std::u16string_view path) {
  std::string host;
  if (!Host(path, host)) return FALSE;
  struct stat st;
  if (::lstat(host.c_str(), &st) != 0) return Fail(CodeFor(errno, host));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  if (::unlink(host.c_str()) != 0) return Fail(CodeFor(errno, host));
  return TRUE;
}

DWORD GetFileAttributesW(std::u16string_view path) {
  std::string host;
  if (!Host(path, host)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    SetLastError(CodeFor(errno, host));
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  DWORD attrs = (st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY;
  return attrs == 0 ? FILE_ATTRIBUTE_NORMAL : attrs;
}

BOOL CreateDirectoryW(std::u16string_view path) {
  std::string host;
  if (!Host(path, host)) return FALSE;
  if (::mkdir(host.c_str(), 0755) != 0) {
    // A missing parent is always "path not found" for a folder create.
    DWORD code = CodeFor(errno, host);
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
  std::string host;
  if (!Host(path, host)) return FALSE;
  if (::chdir(host.c_str()) != 0) return Fail(CodeFor(errno, host));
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
  std::string host;
  if (!Host(path, host)) {
    errno = GetLastError() == ERROR_PATH_NOT_FOUND ? ENOENT : EINVAL;
    return nullptr;
  }
  std::FILE* f = std::fopen(host.c_str(), HostMode(mode).c_str());
  if (f == nullptr) {
    SetLastError(CodeFor(errno, host));
    return nullptr;
  }
  // The host opens folders for reading; the Windows runtime refuses them.
  struct stat st;
  if (::fstat(::fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    errno = EACCES;
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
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
  std::string host;
  if (!Host(path, host)) {
    errno = ENOENT;
    return -1;
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) {
    errno = ENOENT;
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
  if (::access(host.c_str(), want) != 0) {
    errno = errno == ENOENT || errno == ENOTDIR ? ENOENT : EACCES;
    return -1;
  }
  return 0;
}

}  // namespace win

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

}  // namespace

bool exists(std::u16string_view path) {
  std::error_code ec;
  std::string host;
  return Host(path, host, ec) && std::filesystem::exists(host, ec);
}

bool is_directory(std::u16string_view path) {
  std::error_code ec;
  std::string host;
  return Host(path, host, ec) && std::filesystem::is_directory(host, ec);
}

bool is_regular_file(std::u16string_view path) {
  std::error_code ec;
  std::string host;
  return Host(path, host, ec) && std::filesystem::is_regular_file(host, ec);
}

bool is_symlink(std::u16string_view path) {
  std::error_code ec;
  std::string host;
  return Host(path, host, ec) && std::filesystem::is_symlink(host, ec);
}

bool create_directories(std::u16string_view path, std::error_code& ec) {
  ec.clear();
  std::string host;
  if (!Host(path, host, ec)) return false;
  std::filesystem::create_directories(host, ec);
  ToWin32(ec);
  if (ec) return false;
  return std::filesystem::is_directory(host);
}

bool remove(std::u16string_view path, std::error_code& ec) {
  ec.clear();
  std::string host;
  if (!Host(path, host, ec)) return false;
  bool removed = std::filesystem::remove(host, ec);
  ToWin32(ec);
  return removed;
}

std::uintmax_t file_size(std::u16string_view path, std::error_code& ec) {
  ec.clear();
  std::string host;
  if (!Host(path, host, ec)) return static_cast<std::uintmax_t>(-1);
  std::uintmax_t n = std::filesystem::file_size(host, ec);
  ToWin32(ec);
  return n;
}

ifstream::ifstream(std::u16string_view path) : std::istream(nullptr) {
  std::string host;
  if (!win::Host(path, host)) return;
  const int fd = platform::internal::RetryOnEintr([&] { return ::open(host.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) {
    win::SetLastError(win::CodeFor(errno, host));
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
