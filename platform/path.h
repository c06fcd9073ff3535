// File: platform/path.h
//
// Path mapping: Windows path texts ("C:\Program Files\Mirovex") to host paths and back.
//
// Drives come from the machine (platform/machine.h): machine.json "drives" is an object keyed
// by drive letter; each entry may give "path" (host folder, relative to the machine folder
// or absolute; default drives/<L>) and "type" ("fixed", "removable", "remote", "cdrom",
// "ramdisk"; default "fixed"). Without a description the machine has C: (drives/C, fixed)
// and Z: (the host's root, remote, so that any host file has a Windows name, as the
// installer's own executable needs). An entry set to null removes a default drive.
// Drive folders are created on first use.
//
// Windows rules applied before mapping (those of GetFullPathNameW): "/" counts as "\", a
// "\\?\" prefix is dropped, "." and empty parts vanish, ".." climbs but never above the
// drive root, trailing dots and blanks of the last part are dropped, "\x" is relative to the
// current drive and "x" to the current directory. Names keep their case (host folders are
// case-sensitive; the installer always spells a path the same way).
//
// Codes: ERROR_PATH_NOT_FOUND (3) for a drive the machine lacks or an empty path,
// ERROR_BAD_NETPATH (53) for UNC paths, ERROR_INVALID_NAME (123) for device paths
// ("\\.\C:", which the storage service opens itself) and characters Windows forbids.
//
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace win {
inline constexpr std::uint32_t DRIVE_UNKNOWN = 0;
inline constexpr std::uint32_t DRIVE_NO_ROOT_DIR = 1;
inline constexpr std::uint32_t DRIVE_REMOVABLE = 2;
inline constexpr std::uint32_t DRIVE_FIXED = 3;
inline constexpr std::uint32_t DRIVE_REMOTE = 4;
inline constexpr std::uint32_t DRIVE_CDROM = 5;
inline constexpr std::uint32_t DRIVE_RAMDISK = 6;
inline constexpr DWORD ERROR_BAD_NETPATH = 53;
}  // namespace win

namespace platform {

struct Drive {
  char letter = 'C';      // 'A'..'Z'
  std::string host_path;  // absolute host folder, no trailing slash (except "/")
  std::uint32_t type = win::DRIVE_FIXED;
};

// The machine's drives, sorted by letter.
std::vector<Drive> Drives();
std::optional<Drive> FindDrive(char letter);

// Windows path (absolute or relative) -> host path.
StatusOr<std::string> ToHostPath(std::u16string_view windows_path);
// Host path -> Windows path on the drive whose folder holds it (the longest match), or an
// empty text when no drive holds it.
std::u16string ToWindowsPath(std::string_view host_path);
// The full Windows form of a path, as GetFullPathNameW gives it.
StatusOr<std::u16string> FullWindowsPath(std::u16string_view windows_path);
// The process's current directory as a Windows path.
std::u16string CurrentWindowsDirectory();

namespace internal {
// The pure rules behind the functions above, for table tests.
StatusOr<std::u16string> NormalizeWindowsPath(std::u16string_view path,
                                              std::u16string_view current_dir);
StatusOr<std::string> MapToHost(std::u16string_view full_path, const std::vector<Drive>& drives);
std::u16string MapToWindows(std::string_view host_path, const std::vector<Drive>& drives);
}  // namespace internal

}  // namespace platform
