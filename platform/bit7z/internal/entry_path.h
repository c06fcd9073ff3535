// File: platform/bit7z/internal/entry_path.h
//
// The rule that keeps archive entries inside the output folder. Compiled into the archive library
// and table-tested on its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bit7z::internal {

// The stored name of an entry as a relative host path ('/'-joined), or nullopt when it could
// reach outside the output folder: a name starting with a separator, a drive letter ("C:"),
// or any ".." component. Both '/' and '\' separate (archives come from Windows). Empty and
// "." components are dropped, so the result may be empty (the output folder itself).
std::optional<std::string> SafeRelativePath(std::string_view stored_name);

}  // namespace bit7z::internal
