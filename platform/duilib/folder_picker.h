// File: platform/duilib/folder_picker.h
//
// Stands in for the shell's folder picker: SHBrowseForFolderW, SHGetPathFromIDListW and
// CoTaskMemFree for the item list it returns. The picker is a modal window of the kit,
// owned by hwndOwner: it lists the machine's drives (platform/path.h) and the folders
// inside the one shown, eight to a page; a folder is opened by clicking it, "上一级" goes
// up, "确定" chooses the folder shown and "取消" (or closing the window) chooses nothing.
// Tests answer it instead through DuiLib::testing::AnswerFolderPicker.
//
// SHBrowseForFolderW returns nullptr when nothing was chosen (or info is null); otherwise
// an item list to free with CoTaskMemFree, and, when pszDisplayName is given, the chosen
// folder's name in it (at most MAX_PATH characters with the NUL). Of the flags only
// BIF_RETURNONLYFSDIRS matters here: the list of drives itself cannot be chosen. pidlRoot,
// lpfn and lParam are not used.
//
// SHGetPathFromIDListW writes the chosen folder's Windows path (room for MAX_PATH
// characters) and returns TRUE; FALSE with an empty text when the item is not a folder of
// the file system or its path does not fit.
//
// Thread-safety: UI thread only.
#pragma once

#include <cstdint>

#include "platform/duilib/win_window.h"
#include "platform/file.h"
#include "platform/folders.h"

namespace win {

struct ITEMIDLIST;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using LPITEMIDLIST = ITEMIDLIST*;
using BFFCALLBACK = int (*)(HWND hwnd, UINT msg, LPARAM lparam, LPARAM data);

inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;
inline constexpr UINT BIF_DONTGOBELOWDOMAIN = 0x0002;
inline constexpr UINT BIF_NEWDIALOGSTYLE = 0x0040;

struct BROWSEINFOW {
  HWND hwndOwner = nullptr;
  PCIDLIST_ABSOLUTE pidlRoot = nullptr;
  char16_t* pszDisplayName = nullptr;
  const char16_t* lpszTitle = nullptr;
  UINT ulFlags = 0;
  BFFCALLBACK lpfn = nullptr;
  LPARAM lParam = 0;
  int iImage = 0;
};

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info);
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, char16_t* path);
void CoTaskMemFree(void* block);

}  // namespace win
