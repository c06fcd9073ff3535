// File: platform/internal/file_in.h
//
// CreateFileW and DeleteFileW on one name inside a folder that platform::WalkToFolder opened
// (platform/file.h), for platform::CreateOwnFileIn: the name is reached from the folder's
// handle, never by a path. A link at the name is never followed: without
// FILE_FLAG_OPEN_REPARSE_POINT an open that meets one fails with ERROR_UNTRUSTED_MOUNT_POINT
// (448); with it the link is what is met, as for CreateFileW. Codes as CreateFileW's and
// DeleteFileW's, and ERROR_INVALID_HANDLE (6) for a handle that is no folder's,
// ERROR_INVALID_NAME (123) for a name that is not one plain name.
//
// Thread-safety: any thread.
#pragma once

#include <string_view>

#include "platform/file.h"

namespace platform::internal {

win::HANDLE CreateFileIn(win::HANDLE folder, std::u16string_view name, win::DWORD desired_access,
                         win::DWORD creation_disposition, win::DWORD flags_and_attributes);
win::BOOL DeleteFileIn(win::HANDLE folder, std::u16string_view name);

}  // namespace platform::internal
