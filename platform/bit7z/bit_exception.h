// File: platform/bit7z/bit_exception.h
//
// The archive kit's one error type. Every failure of the kit (platform/bit7z/) is thrown as
// a BitException carrying a Win32 code, so callers catch one type and tests can tell the
// failures apart:
//
//   ERROR_MOD_NOT_FOUND (126)       the library file is missing
//   ERROR_INVALID_IMAGE_HASH (577)  the library's bytes differ from the embedded resource
//   ERROR_BAD_EXE_FORMAT (193)      the library cannot be loaded
//   ERROR_PROC_NOT_FOUND (127)      the library lacks its entry point
//   ERROR_FILE_NOT_FOUND (2)        the archive is missing (ERROR_PATH_NOT_FOUND (3): its folder)
//   ERROR_ACCESS_DENIED (5)         the archive path names a folder
//   ERROR_INVALID_DATA (13)         not a 7z archive, or a damaged one
//   ERROR_BAD_PATHNAME (161)        an entry would land outside the output folder, or is a link,
//                                   or a link stands on the output folder's path
//   ERROR_WRITE_FAULT (29)          the output could not be written (a full disk included)
//   ERROR_READ_FAULT (30)           the archive stream cannot be rewound
//   path codes of platform/path.h   a Windows path that does not map to the host
//   anything else                   the code of a failed read (platform/file.h)
#pragma once

#include <stdexcept>
#include <string>

#include "platform/win_error.h"

namespace win {
inline constexpr DWORD ERROR_INVALID_IMAGE_HASH = 577;
}  // namespace win

namespace bit7z {

class BitException : public std::runtime_error {
 public:
  BitException(win::DWORD code, const std::string& message)
      : std::runtime_error(message), code_(code) {}
  win::DWORD code() const noexcept { return code_; }

 private:
  win::DWORD code_;
};

}  // namespace bit7z
