// File: platform/internal/special_folder.h
//
// The Windows path of one of the machine's special folders (platform/folders.h), by its
// machine.json "folders" key ("profile", "temp", ...), as the shell's queries give it but
// without making the folder. nullopt when the machine lacks it. Any thread.
#pragma once

#include <optional>
#include <string>

namespace platform::internal {

std::optional<std::u16string> SpecialFolder(const std::string& key);

}  // namespace platform::internal
