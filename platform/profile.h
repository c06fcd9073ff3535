// File: platform/profile.h
//
// Stands in for kernel32's INI readers GetPrivateProfileStringA and GetPrivateProfileIntA.
// The file is named by a narrow Windows path in the ANSI code page (platform/text.h) and
// read through the file service (platform/file.h); nothing is cached.
//
// Rules as Windows applies them: section and key names compare without regard to ASCII
// case, the first matching section and key win, blanks around names and values are
// dropped, a value in matching single or double quotes loses them, lines starting with ";"
// are comments. A missing file, section or key gives the default.
//
// GetPrivateProfileStringA copies at most size - 1 characters and a NUL and returns the
// number copied (size - 1 when cut). GetPrivateProfileIntA reads an optional "-" and
// decimal digits (or "0x" and hexadecimal digits) at the start of the value; a value
// without digits is 0; a missing key gives the default.
//
// Thread-safety: any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/win_error.h"

namespace win {

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* default_value,
                               char* buffer, DWORD size, const char* file_name);
unsigned GetPrivateProfileIntA(const char* section, const char* key, int default_value,
                               const char* file_name);

}  // namespace win

namespace platform {

// How much of a profile the readers take; the rest of a larger file is not read.
inline constexpr std::size_t kMaxProfileBytes = std::size_t{1} << 20;

// The bytes of a profile, read through the handle of a file the caller opened and checked
// (never opened again by name, so what is read is the file that was checked, whatever the
// name holds by then): from the handle's position to the end, at most kMaxProfileBytes, as
// the readers above take them of the file they open. Empty when nothing can be read.
std::string ReadProfileText(win::HANDLE file);

// The two readers over such bytes (or any text): same rules and results as above; text past
// kMaxProfileBytes is not looked at. kernel32 has no reader over a buffer: the Windows build
// compiles this same code.
win::DWORD ProfileStringFromText(std::string_view text, const char* section, const char* key,
                                 const char* default_value, char* buffer, win::DWORD size);
unsigned ProfileIntFromText(std::string_view text, const char* section, const char* key, int default_value);

}  // namespace platform

namespace platform::internal {
// The value of key in section of an INI text, as the readers above see it.
std::optional<std::string> ProfileValue(std::string_view text, std::string_view section,
                                        std::string_view key);
}  // namespace platform::internal
