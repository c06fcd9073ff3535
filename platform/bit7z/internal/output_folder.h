// File: platform/bit7z/internal/output_folder.h
//
// The folder an extraction writes into, opened by the kit for the library. Below the drive's
// own folder (the machine's choice, platform/path.h) the Windows path is walked one name at
// a time, creating what is missing and following no link, so the folder reached is the one
// the path names, not one a link planted on the way points at.
#pragma once

#include <string>

#include "platform/internal/unique_fd.h"
#include "platform/status.h"

namespace bit7z::internal {

using platform::internal::UniqueFd;

// Codes: those of a path that does not map (platform/path.h); ERROR_BAD_PATHNAME (161) when
// a link stands on the way or at the folder itself; ERROR_WRITE_FAULT (29) when a folder
// cannot be created or something else stands in the way.
platform::StatusOr<UniqueFd> OpenOutputFolder(const std::u16string& windows_path);

}  // namespace bit7z::internal
