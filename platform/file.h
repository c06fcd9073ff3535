// File: platform/file.h
//
// Stands in for the Win32 file API and the C runtime's wide-path stream open (_wfopen),
// over host files reached through path mapping (platform/path.h). Paths are Windows texts.
//
// Handles: a win::HANDLE owns a host object (platform/internal/handle.h); CloseHandle frees
// any handle of the layer. CreateFileW also opens volumes ("\\.\C:", "\\?\C:"), physical
// disks ("\\.\PhysicalDrive0") and SCSI ports ("\\.\Scsi0:"), which the storage service
// (platform/storage.h) answers.
//
// Sharing modes are accepted and not enforced: the host has no mandatory locks, and nothing
// in the product relies on being refused.
//
// The runtime calls (_wfopen, _fseeki64, _ftelli64, _waccess) report through errno as the C
// runtime does; _wfopen also sets the last error.
//
// Links: a host symbolic link stands for a Windows reparse point (a symbolic link or a
// junction). CreateFileW follows one unless FILE_FLAG_OPEN_REPARSE_POINT is given; with the
// flag a link at the path's last name is never followed (the folders on the way are, as on
// Windows):
//   - OPEN_EXISTING and TRUNCATE_EXISTING fail with ERROR_STOPPED_ON_SYMLINK (681) and leave
//     the link and what it names as they were;
//   - CREATE_ALWAYS and OPEN_ALWAYS remove the link itself (never what it names) and create
//     a new empty file in its place; the last error is then 0, as for a name that was free;
//   - CREATE_NEW fails with ERROR_FILE_EXISTS (80), as for any taken name.
// This is how a program that writes in a folder another user may have prepared keeps its
// writes inside that folder. For a stream that refuses links the same way, use
// platform::OpenNoFollowStream (below); _wfopen follows links.
// A process that refuses links made by others (platform/mitigation.h) also has every link on
// the way of every path refused, and a link at the name wherever the call would follow it.
//
// Codes (GetLastError after a failure): ERROR_FILE_NOT_FOUND (2) for a missing file,
// ERROR_PATH_NOT_FOUND (3) for a missing folder or unknown drive, ERROR_ACCESS_DENIED (5)
// for permissions and for file calls on a folder, ERROR_ALREADY_EXISTS (183) / ERROR_FILE_EXISTS
// (80) where Windows gives them, ERROR_DISK_FULL (112), ERROR_INVALID_HANDLE (6),
// ERROR_INSUFFICIENT_BUFFER (122), ERROR_INVALID_NAME (123), ERROR_STOPPED_ON_SYMLINK (681),
// ERROR_UNTRUSTED_MOUNT_POINT (448) for a link the process refuses (platform/mitigation.h).
// The rest come from the one errno mapping in platform/win_error.h.
//
// Thread-safety: as on Windows; one handle may be used by several threads for positioned
// work only if they serialise their seeks, as the callers do.
#pragma once

#include <cstdint>
#include <cstdio>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/win_error.h"

namespace win {

struct KernelObject;
using HANDLE = KernelObject*;
using BOOL = int;
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;

inline constexpr DWORD FILE_TYPE_UNKNOWN = 0x0000;
inline constexpr DWORD FILE_TYPE_DISK = 0x0001;
inline constexpr DWORD FILE_TYPE_CHAR = 0x0002;
inline constexpr DWORD FILE_TYPE_PIPE = 0x0003;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// Returns INVALID_HANDLE_VALUE on failure. OPEN_ALWAYS and CREATE_ALWAYS set the last error
// to ERROR_ALREADY_EXISTS when the file existed, 0 otherwise, as Windows does. A folder opens
// only with FILE_FLAG_BACKUP_SEMANTICS. Opening never blocks: the stand-in opens a pipe (a
// host FIFO) at once, with or without a writer, where the host would wait for one;
// GetFileType then tells what was opened.
// FILE_FLAG_DELETE_ON_CLOSE: the file goes when the handle is closed; on the host its name
// is removed at once, so that nothing else can open it meanwhile (on Windows, share mode 0
// gives the same).
// No access (desired_access 0) with OPEN_EXISTING opens whatever is at the name, a pipe or
// socket included, for queries only (GetFileType, GetFileSizeEx, GetFileInformationByHandle):
// reads and writes on that handle fail, as on Windows.
HANDLE CreateFileW(std::u16string_view path, DWORD desired_access, DWORD share_mode,
                   DWORD creation_disposition, DWORD flags_and_attributes);
BOOL ReadFile(HANDLE file, void* buffer, DWORD to_read, DWORD* read);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD to_write, DWORD* written);
BOOL SetFilePointerEx(HANDLE file, std::int64_t distance, std::int64_t* new_position,
                      DWORD move_method);
BOOL SetEndOfFile(HANDLE file);
BOOL GetFileSizeEx(HANDLE file, std::int64_t* size);
// What the handle opened: FILE_TYPE_DISK for a file or a folder, FILE_TYPE_PIPE for a pipe
// (a host FIFO or socket), FILE_TYPE_CHAR for a character device; FILE_TYPE_UNKNOWN with the
// last error set otherwise (ERROR_INVALID_HANDLE for what is no file's handle; on the host
// also a block device, which no Windows folder can hold). The check that a path named a file
// is made on the handle, after the open, so nothing can be swapped in between.
DWORD GetFileType(HANDLE file);

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber = 0;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD nNumberOfLinks = 0;
  DWORD nFileIndexHigh = 0;
  DWORD nFileIndexLow = 0;
};
// What the handle opened, asked of the handle itself. nNumberOfLinks counts the names the
// file has (hard links); the volume serial number and file index together name the file on
// the machine. Attributes as GetFileAttributesW's, plus FILE_ATTRIBUTE_REPARSE_POINT on a
// handle to a reparse point itself (which the host's opens never give). On the host the
// creation time is the status-change time, and the volume serial number the low half of the
// device number.
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
BOOL CloseHandle(HANDLE object);

BOOL MoveFileExW(std::u16string_view from, std::u16string_view to, DWORD flags);
BOOL DeleteFileW(std::u16string_view path);
DWORD GetFileAttributesW(std::u16string_view path);
BOOL CreateDirectoryW(std::u16string_view path);

// As Windows: with room for the result and its NUL, copies it and returns its length;
// otherwise returns the length needed including the NUL. 0 on failure.
DWORD GetFullPathNameW(std::u16string_view path, DWORD buffer_length, char16_t* buffer,
                       char16_t** file_part);
BOOL SetCurrentDirectoryW(std::u16string_view path);

// The running executable's own path as a Windows path (module must be null). Truncates to
// size - 1 characters plus NUL and sets ERROR_INSUFFICIENT_BUFFER when it does not fit.
DWORD GetModuleFileNameW(void* module, char16_t* buffer, DWORD size);

// The C runtime's wide stream opens; mode as fopen's ("rb", "wb+", "a", ...). errno and the
// last error are set on failure. _wfsopen's share flag is accepted and not enforced.
std::FILE* _wfopen(std::u16string_view path, std::u16string_view mode);
std::FILE* _wfsopen(std::u16string_view path, std::u16string_view mode, int share_flag);

// The C runtime's descriptors over a handle of CreateFileW, for a stream opened as the handle
// was (no link followed with FILE_FLAG_OPEN_REPARSE_POINT):
//   int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_APPEND);
//   std::FILE* f = fd < 0 ? nullptr : _wfdopen(fd, u"ab");
//   if (fd >= 0 && f == nullptr) _close(fd);
// _open_osfhandle takes the handle over: from then on closing the descriptor (or the stream
// made from it) closes it, and the handle must not be closed on its own. On failure (-1,
// errno EBADF: not a file's handle) the handle stays the caller's. Flags: _O_APPEND makes
// every write go to the end of the file; _O_RDONLY is accepted and not enforced.
// _wfdopen takes the mode as _wfopen does (it should match the handle's access); on failure
// it returns null with errno set, and the descriptor stays open for _close.
inline constexpr int _O_RDONLY = 0x0000;
inline constexpr int _O_APPEND = 0x0008;
int _open_osfhandle(std::intptr_t os_handle, int flags);
std::FILE* _wfdopen(int fd, std::u16string_view mode);
int _close(int fd);

// The C runtime's 64-bit stream positioning: 0 / the position on success, -1 with errno set.
int _fseeki64(std::FILE* stream, std::int64_t offset, int origin);
std::int64_t _ftelli64(std::FILE* stream);

// The C runtime's access test on a wide path; mode 0 existence, 2 write, 4 read, 6 both.
// 0 when allowed; -1 with errno ENOENT (nothing there) or EACCES (not allowed).
int _waccess(std::u16string_view path, int mode);

}  // namespace win

namespace platform {

// Opens a file that a program writes in a folder that others may write (its work folder, the
// user's application data, the folder beside its executable) so that what it writes lands
// only in its own file. Written with the calls above, as a Windows program does it:
//   CreateFileW(path, access, share_mode, OPEN_ALWAYS or OPEN_EXISTING,
//               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT)
// (never blocking, no link followed at the name, nothing emptied yet), then on the handle
// GetFileType == FILE_TYPE_DISK and GetFileInformationByHandle: no folder, no reparse point,
// nNumberOfLinks == 1. What passes is used as it is (emptied first for CREATE_ALWAYS and
// TRUNCATE_EXISTING). Anything else at the name - a link, a second name of another file (a
// hard link), a pipe, a socket, a device (FILE_TYPE_CHAR: no caller writes one, and the event
// store refuses one too) - is never written, emptied or read: for CREATE_ALWAYS and
// OPEN_ALWAYS the name is removed (DeleteFileW removes the name, never what it names) and a
// new file is made in its place with CREATE_NEW; for OPEN_EXISTING and TRUNCATE_EXISTING the
// open fails with ERROR_ACCESS_DENIED and the name stays. When the write open itself is
// refused (a pipe with no reader, a socket), a handle with no access tells what is there.
// CREATE_NEW is CreateFileW's own (a new file is always the caller's).
// The last error is as CreateFileW's: ERROR_ALREADY_EXISTS for an existing file kept by
// OPEN_ALWAYS or CREATE_ALWAYS, 0 for a new file, a replaced one included.
// A program that reads back what it wrote there (the digest of its download) opens it with
// GENERIC_READ and OPEN_EXISTING, so that it reads only its own file: whatever was renamed
// onto the name since (a link, a second name of a file that it may read and the user may not,
// a pipe) fails the open and is never read.
win::HANDLE CreateOwnFile(std::u16string_view path, win::DWORD desired_access, win::DWORD share_mode,
                          win::DWORD creation_disposition);

// A C stream on a file opened with FILE_FLAG_OPEN_REPARSE_POINT, so that a link at the name is
// never followed; written with the calls above, as a Windows program does it (CreateFileW or
// CreateOwnFile, then _open_osfhandle and _wfdopen). The mode is read as _wfopen's: "r" an
// existing file (OPEN_EXISTING), "w" an emptied or new one (CREATE_ALWAYS), "a" an existing
// or new one with every write at its end (OPEN_ALWAYS, _O_APPEND); "+" adds the other access,
// "x" with "w" or "a" wants a new file (CREATE_NEW). Every mode that writes opens through
// CreateOwnFile, so the stream is always the caller's own file. Null on failure, with the
// last error of the open (ERROR_INVALID_PARAMETER for a mode _wfopen refuses).
std::FILE* OpenNoFollowStream(std::u16string_view path, std::u16string_view mode, win::DWORD share_mode);

// The installer's own walk to a folder it uses in the user's reach (its work folder, the
// reporting library's folders in the user's application data), which passes no link a user
// could have made, whether or not the process refuses links (platform/mitigation.h): a
// Windows without the policy follows them, so the walk is made by hand there.
// The folder's handle comes back (for FILE_TYPE_DISK queries and for CreateOwnFileIn; the
// caller closes it), INVALID_HANDLE_VALUE with the last error set on failure. disposition:
// OPEN_EXISTING the folder must be there; OPEN_ALWAYS every missing folder on the way, the
// last included, is made first (as CreateDirectoryW makes one).
//
// Windows: from the volume's root (CreateFileW("X:\", FILE_LIST_DIRECTORY | FILE_TRAVERSE |
// SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS)),
// each name in turn is opened relative to the handle of the folder before it, never by a
// path: NtCreateFile with OBJECT_ATTRIBUTES{RootDirectory = that handle, ObjectName = the
// name, OBJ_CASE_INSENSITIVE}, FILE_OPEN (FILE_OPEN_IF with OPEN_ALWAYS), FILE_DIRECTORY_FILE
// | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, and then the handle itself is
// asked what it opened (GetFileInformationByHandleEx, FileAttributeTagInfo). A reparse point
// (a junction, a symbolic link) is passed only when an administrator made it: its owner
// (GetSecurityInfo, OWNER_SECURITY_INFORMATION) is BUILTIN\Administrators, SYSTEM or
// TrustedInstaller and its DACL lets no one else write it (a user who may write a folder an
// administrator owns, as one the elevated installer made in the user's profile, could turn
// it into a junction that keeps that owner); such a one is followed by opening the same name
// again, relative to the same handle, without FILE_OPEN_REPARSE_POINT. Any other reparse
// point fails the walk with ERROR_UNTRUSTED_MOUNT_POINT (448), as the redirection trust
// policy fails the path; nothing behind it is opened or made.
// The stand-in: platform/internal/no_link_walk.h, from the drive's folder down with
// O_NOFOLLOW. It refuses every link (the host cannot tell an administrator's link from a
// user's), as it does under the policy.
//
// Codes: those of path mapping (platform/path.h: 3, 53, 123); ERROR_UNTRUSTED_MOUNT_POINT
// (448) for a link on the way or in the folder's place; ERROR_PATH_NOT_FOUND (3) for a
// missing folder with OPEN_EXISTING or a file on the way; ERROR_ACCESS_DENIED (5) where a
// missing folder may not be made; ERROR_INVALID_PARAMETER (87) for another disposition.
win::HANDLE WalkToFolder(std::u16string_view path, win::DWORD disposition);

// CreateOwnFile's rule (above) for the one name `name` inside a folder that WalkToFolder
// opened: the name is opened relative to the folder's handle, so a link put on the way after
// the walk, or the folder renamed away and something else put in its place, changes nothing
// of where the file is. On Windows the opens and the removal of a foreign name are made with
// NtCreateFile relative to the handle (OBJECT_ATTRIBUTES.RootDirectory, FILE_OPEN_REPARSE_POINT
// | FILE_NON_DIRECTORY_FILE; removal: DELETE access, then SetFileInformationByHandle with
// FileDispositionInfo). `name` is one plain name: a separator, "." or ".." is
// ERROR_INVALID_NAME (123); a handle that is no folder's is ERROR_INVALID_HANDLE (6).
win::HANDLE CreateOwnFileIn(win::HANDLE folder, std::u16string_view name, win::DWORD desired_access,
                            win::DWORD share_mode, win::DWORD creation_disposition);

}  // namespace platform

// std::filesystem's operations on Windows paths, for the code that walks, sizes and removes
// folders with the standard library. Errors come back in ec as Win32 codes (std::system_category).
namespace winfs {

bool exists(std::u16string_view path);
bool is_directory(std::u16string_view path);
bool is_regular_file(std::u16string_view path);
// True for a symbolic link itself, whatever it points at.
bool is_symlink(std::u16string_view path);
// Creates every missing folder; true when the path then is a folder.
bool create_directories(std::u16string_view path, std::error_code& ec);
// Removes the file or folder tree; returns the number of entries removed (0 when nothing
// is there), or static_cast<std::uintmax_t>(-1) on failure. The path is resolved from its
// drive's folder without following a link (ERROR_UNTRUSTED_MOUNT_POINT, 448, for one on the
// way); below it a link is removed as a link, never followed, even one swapped in while the
// removal runs. A drive's root is refused (ERROR_ACCESS_DENIED), and so is a tree more than
// 256 folders deep (ERROR_FILENAME_EXCED_RANGE). Another volume mounted inside the tree is
// never entered (ERROR_SHARING_VIOLATION: it stays, and so does the folder it is mounted on).
std::uintmax_t remove_all(std::u16string_view path, std::error_code& ec);
bool remove(std::u16string_view path, std::error_code& ec);
std::uintmax_t file_size(std::u16string_view path, std::error_code& ec);

// A binary input stream on a file, as std::ifstream opens one from a std::filesystem::path
// on Windows: shared with other readers and writers; a folder does not open. After a failed
// open, is_open() is false, the stream is failed and the last error says why (codes as
// CreateFileW's).
class ifstream : public std::istream {
 public:
  explicit ifstream(std::u16string_view path);
  ~ifstream() override;
  ifstream(const ifstream&) = delete;
  ifstream& operator=(const ifstream&) = delete;

  bool is_open() const { return file_ != nullptr; }

 private:
  std::unique_ptr<std::streambuf> file_;
};

}  // namespace winfs
