// File: platform/internal/stream_mode.h
//
// The C runtime's stream mode ("rb", "w+", "ab", "wx", ...) read once for the whole layer:
// _wfopen turns it into host open flags, platform::OpenNoFollowStream into CreateFileW's
// access and disposition.
#pragma once

#include <optional>
#include <string_view>

#include "platform/file.h"

namespace platform::internal {

struct StreamMode {
  win::DWORD access = 0;       // GENERIC_READ and/or GENERIC_WRITE
  win::DWORD disposition = 0;  // OPEN_EXISTING, CREATE_ALWAYS, OPEN_ALWAYS or CREATE_NEW
  bool append = false;         // every write at the end of the file
};

// The first letter ('r', 'w' or 'a') and '+' choose the open; 'x' with 'w' or 'a' wants a new
// file. The text/binary and encoding letters change nothing here. Nullopt for a mode the
// runtime refuses (empty, or another first letter).
std::optional<StreamMode> ParseStreamMode(std::u16string_view mode);

}  // namespace platform::internal
