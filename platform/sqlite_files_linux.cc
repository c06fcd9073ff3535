#include "platform/sqlite_files.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internal/eintr.h"
#include "platform/internal/no_link_walk.h"
#include "platform/internal/unique_fd.h"
#include "platform/path.h"

namespace platform {
namespace {

using internal::RetryOnEintr;
using internal::UniqueFd;

constexpr char kVfsName[] = "korvane-machine-rule";

using OpenCall = int (*)(const char*, int, int);
using OpenDirectoryCall = int (*)(const char*, int*);
using StatCall = int (*)(const char*, struct stat*);
using UnlinkCall = int (*)(const char*);

// The unix layer's own calls, kept before they are replaced.
OpenCall g_host_open = nullptr;
StatCall g_host_stat = nullptr;
UnlinkCall g_host_unlink = nullptr;
OpenDirectoryCall g_host_open_directory = nullptr;
sqlite3_vfs* g_unix = nullptr;

// The stores opened through the rule; their files are the only ones it changes.
std::mutex g_stores_lock;
std::vector<std::string>& Stores() {
  static auto* stores = new std::vector<std::string>;
  return *stores;
}

bool IsStoreFile(std::string_view path) {
  std::lock_guard<std::mutex> guard(g_stores_lock);
  for (const std::string& store : Stores()) {
    if (path.substr(0, store.size()) != store) continue;
    const std::string_view suffix = path.substr(store.size());
    if (suffix.empty() || suffix == "-journal" || suffix == "-wal" || suffix == "-shm") return true;
  }
  return false;
}

void AddStore(const char* path) {
  std::lock_guard<std::mutex> guard(g_stores_lock);
  for (const std::string& store : Stores()) {
    if (store == path) return;
  }
  Stores().emplace_back(path);
}

// The folder that holds a path's last name, reached as the file layer reaches it, and the name.
struct Place {
  UniqueFd folder;  // an O_PATH folder, for the *at calls
  std::string name;
};

// Always by the walk that passes no link, whether or not the process refuses links: the
// store lies in the user's folders, and a Windows without the policy would follow one.
bool Resolve(const char* path, Place& place) {
  const std::string_view text(path);
  const std::size_t slash = text.rfind('/');
  if (text.empty() || text[0] != '/' || slash == std::string_view::npos || slash + 1 == text.size()) {
    errno = ENOENT;
    return false;
  }
  const std::u16string windows_path = ToWindowsPath(text);
  if (windows_path.empty()) {
    errno = EACCES;
    return false;
  }
  auto parent = internal::OpenParentNoLink(windows_path);
  if (!parent.ok()) {
    errno = parent.code() == win::ERROR_UNTRUSTED_MOUNT_POINT ? ELOOP : ENOENT;
    return false;
  }
  place.folder = std::move(parent->folder);
  place.name = std::move(parent->name);
  return true;
}

// A regular file with one link: nothing else at a store's name is used.
bool OwnFile(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

int OpenStoreFile(const char* path, int flags, int mode) {
  Place place;
  if (!Resolve(path, place)) return -1;
  struct stat st;
  if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !OwnFile(st)) {
    errno = S_ISLNK(st.st_mode) ? ELOOP : EACCES;
    return -1;
  }
  UniqueFd fd(RetryOnEintr([&] {
    return ::openat(place.folder.get(), place.name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    static_cast<mode_t>(mode));
  }));
  if (!fd.valid()) return -1;
  // Something may have been swapped in since the look: the opened file decides.
  if (::fstat(fd.get(), &st) != 0) return -1;
  if (!OwnFile(st)) {
    errno = EACCES;
    return -1;
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return -1;
  return fd.release();
}

int MachineOpen(const char* path, int flags, int mode) {
  if (path == nullptr || !IsStoreFile(path)) return g_host_open(path, flags, mode);
  return OpenStoreFile(path, flags, mode);
}

// The unix layer asks for the state of a store's file by its name (has it moved, which mode
// a new journal gets): what stands at the name itself, reached under the rule.
int MachineStat(const char* path, struct stat* st) {
  if (path == nullptr || !IsStoreFile(path)) return g_host_stat(path, st);
  Place place;
  if (!Resolve(path, place)) return -1;
  return ::fstatat(place.folder.get(), place.name.c_str(), st, AT_SYMLINK_NOFOLLOW);
}

// The unix layer removes the shared-memory file by its name when the last connection closes.
int MachineUnlink(const char* path) {
  if (path == nullptr || !IsStoreFile(path)) return g_host_unlink(path);
  Place place;
  if (!Resolve(path, place)) return -1;
  return ::unlinkat(place.folder.get(), place.name.c_str(), 0);
}

// The unix layer opens the folder of a new journal or WAL by its name to fsync it, once, at
// that file's first sync: a FIFO or a link left at the folder's name would hold it there or
// send it elsewhere. The folder is reached as the store's files are; one that cannot be
// reached so is not synced, which SQLite takes as harmless (SQLITE_CANTOPEN).
int MachineOpenDirectory(const char* path, int* fd) {
  if (path == nullptr || !IsStoreFile(path)) return g_host_open_directory(path, fd);
  *fd = -1;
  Place place;
  if (!Resolve(path, place)) return SQLITE_CANTOPEN;
  const int folder =
      RetryOnEintr([&] { return ::openat(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (folder < 0) return SQLITE_CANTOPEN;
  *fd = folder;
  return SQLITE_OK;
}

int RuleOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  if (name == nullptr) {
    // Temporary files would go to the host's temporary folder, outside the machine.
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  if (flags & SQLITE_OPEN_MAIN_DB) AddStore(name);
  if (!IsStoreFile(name)) {
    // Only the store and its journals are opened here (no ATTACH of another file).
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  return g_unix->xOpen(g_unix, name, file, flags, out_flags);
}

int RuleDelete(sqlite3_vfs*, const char* path, int sync_folder) {
  Place place;
  if (!Resolve(path, place)) return errno == ENOENT ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
  if (::unlinkat(place.folder.get(), place.name.c_str(), 0) != 0) {
    return errno == ENOENT ? SQLITE_IOERR_DELETE_NOENT : SQLITE_IOERR_DELETE;
  }
  if (sync_folder) {
    UniqueFd folder(
        RetryOnEintr([&] { return ::openat(place.folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!folder.valid() || ::fsync(folder.get()) != 0) return SQLITE_IOERR_DIR_FSYNC;
  }
  return SQLITE_OK;
}

int RuleAccess(sqlite3_vfs*, const char* path, int what, int* result) {
  *result = 0;
  Place place;
  if (!Resolve(path, place)) return SQLITE_OK;
  struct stat st;
  if (::fstatat(place.folder.get(), place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return SQLITE_OK;
  if (what == SQLITE_ACCESS_EXISTS) {
    // As the unix layer: an empty file counts as none (a journal truncated to nothing).
    *result = !S_ISREG(st.st_mode) || st.st_size > 0;
  } else {
    const int mode = what == SQLITE_ACCESS_READWRITE ? R_OK | W_OK : R_OK;
    *result = S_ISREG(st.st_mode) && ::faccessat(place.folder.get(), place.name.c_str(), mode, 0) == 0;
  }
  return SQLITE_OK;
}

// The name as given: resolving links in it would open what a link names under its own name.
int RuleFullPathname(sqlite3_vfs*, const char* path, int size, char* out) {
  const std::size_t length = std::strlen(path);
  if (path[0] != '/' || length + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
  std::memcpy(out, path, length + 1);
  return SQLITE_OK;
}

// Put in place while the process starts (see the header).
bool Install() {
  if (sqlite3_initialize() != SQLITE_OK) return false;
  g_unix = sqlite3_vfs_find("unix");
  if (g_unix == nullptr || g_unix->iVersion < 3) return false;
  g_host_open = reinterpret_cast<OpenCall>(g_unix->xGetSystemCall(g_unix, "open"));
  g_host_stat = reinterpret_cast<StatCall>(g_unix->xGetSystemCall(g_unix, "stat"));
  g_host_unlink = reinterpret_cast<UnlinkCall>(g_unix->xGetSystemCall(g_unix, "unlink"));
  g_host_open_directory = reinterpret_cast<OpenDirectoryCall>(g_unix->xGetSystemCall(g_unix, "openDirectory"));
  if (g_host_open == nullptr || g_host_stat == nullptr || g_host_unlink == nullptr ||
      g_host_open_directory == nullptr) {
    return false;
  }
  static sqlite3_vfs vfs = *g_unix;
  vfs.pNext = nullptr;
  vfs.zName = kVfsName;
  vfs.xOpen = RuleOpen;
  vfs.xDelete = RuleDelete;
  vfs.xAccess = RuleAccess;
  vfs.xFullPathname = RuleFullPathname;
  if (g_unix->xSetSystemCall(g_unix, "open", reinterpret_cast<sqlite3_syscall_ptr>(MachineOpen)) != SQLITE_OK ||
      g_unix->xSetSystemCall(g_unix, "stat", reinterpret_cast<sqlite3_syscall_ptr>(MachineStat)) != SQLITE_OK ||
      g_unix->xSetSystemCall(g_unix, "unlink", reinterpret_cast<sqlite3_syscall_ptr>(MachineUnlink)) != SQLITE_OK ||
      g_unix->xSetSystemCall(g_unix, "openDirectory", reinterpret_cast<sqlite3_syscall_ptr>(MachineOpenDirectory)) !=
          SQLITE_OK) {
    return false;
  }
  return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
}

const bool g_installed = Install();

}  // namespace

// Without the rule in place no store is opened at all: SQLite finds no such VFS.
const char* SqliteMachineVfs() { return g_installed ? kVfsName : "korvane-machine-rule-unavailable"; }

}  // namespace platform
