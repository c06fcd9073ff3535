// File: platform/section.h
//
// Stands in for named shared memory sections: CreateFileMappingW backed by the paging file
// (file = INVALID_HANDLE_VALUE), MapViewOfFile and UnmapViewOfFile. A section exists while
// any handle or view of it is open in any process of the machine; a process that ends (also
// by SIGKILL) closes its handles and views. A section created anew is all zero.
//
// Machine folder: one file per name under "objects/section/" (the name escaped as in
// platform/internal/object_names.h), mapped shared; existence is an advisory lock (flock)
// held on that file by every handle and view.
//
// Results: CreateFileMappingW gives a handle (close it with CloseHandle, platform/file.h)
// with the last error ERROR_ALREADY_EXISTS (183) when the section existed (its size is then
// at least the one asked), else 0; null with ERROR_INVALID_PARAMETER (87) for a file handle
// other than INVALID_HANDLE_VALUE, a size of 0 or above 1 MiB, or a protection other than
// PAGE_READWRITE; ERROR_INVALID_NAME (123) for an empty name or one over 260 characters
// (unnamed sections are not offered); the mapped errno when the file cannot be made.
// MapViewOfFile maps the whole section from offset 0 (bytes 0 or at most its size): null
// with ERROR_INVALID_HANDLE (6) for a handle that is no section, ERROR_INVALID_PARAMETER for
// another offset or a larger size. UnmapViewOfFile: FALSE with ERROR_INVALID_ADDRESS (487)
// for an address that is no view.
//
// Thread-safety: any thread, any number of processes. Views of one section in several
// processes see each other's writes; use atomic operations for words that are shared.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/file.h"

namespace win {

inline constexpr DWORD PAGE_READWRITE = 0x04;
inline constexpr DWORD FILE_MAP_WRITE = 0x0002;
inline constexpr DWORD FILE_MAP_READ = 0x0004;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0x000F001F;
inline constexpr DWORD ERROR_INVALID_ADDRESS = 487;

// security: ignored (null in the product).
HANDLE CreateFileMappingW(HANDLE file, void* security, DWORD protect, DWORD size_high,
                          DWORD size_low, std::u16string_view name);
// access: FILE_MAP_* (the view is always readable and writable).
void* MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                    std::size_t bytes);
BOOL UnmapViewOfFile(const void* view);

}  // namespace win
