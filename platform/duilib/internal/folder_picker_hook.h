// File: platform/duilib/internal/folder_picker_hook.h
//
// Where the test interface puts its answerer for the folder picker.
#pragma once

#include <functional>

#include "platform/duilib/test_interface.h"

namespace DuiLib::internal {

std::function<testing::FolderPickerAnswer(win::HWND owner)>& FolderPickerAnswerer();

}  // namespace DuiLib::internal
