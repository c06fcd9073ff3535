// File: platform/duilib/internal/folder_picker_window.h
//
// The folder picker a person sees: a modal kit window that browses the machine's drives
// and folders (see platform/duilib/folder_picker.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/duilib/win_window.h"

namespace DuiLib::internal {

// The Windows path chosen, or nullopt when the person cancels.
std::optional<std::u16string> RunFolderPicker(win::HWND owner, std::u16string_view title);

// The folders shown inside a Windows folder (an empty path: the drives, as "C:\"),
// sorted by name without regard to case; hidden (dot) folders are left out.
std::vector<std::u16string> ListFolders(std::u16string_view windows_path);
// One level up: "C:\a\b" -> "C:\a", "C:\a" -> "C:\", "C:\" -> "" (the drives).
std::u16string ParentFolder(std::u16string_view windows_path);
std::u16string JoinFolder(std::u16string_view windows_path, std::u16string_view name);

}  // namespace DuiLib::internal
