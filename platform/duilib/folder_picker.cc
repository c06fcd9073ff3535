/*
 * Implements the shell's folder calls over the kit's own picker window, or over a test answerer
 * when one is set. Each chosen folder comes back as a heap block: an 8-byte header holding a
 * file-system flag and a length, followed by a NUL-terminated UTF-16 path. SHBrowseForFolderW
 * builds that block and SHGetPathFromIDListW reads the path back out of it. CoTaskMemFree releases
 * it with free, matching the malloc in MakeItem.
 */
#include "platform/duilib/folder_picker.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/duilib/internal/folder_picker_hook.h"
#include "platform/duilib/internal/folder_picker_window.h"
#include "platform/folders.h"

namespace win {

// What our item lists hold: whether the item is a file-system folder, and the length of its
// path, which follows the header with a NUL.
struct ITEMIDLIST {
  std::uint32_t file_system;
  std::uint32_t length;
};

}  // namespace win

namespace DuiLib::internal {

// A function-local static, so the answerer exists from first use. While it is empty,
// SHBrowseForFolderW shows the real window.
std::function<testing::FolderPickerAnswer(win::HWND owner)>& FolderPickerAnswerer() {
  static std::function<testing::FolderPickerAnswer(win::HWND)> answerer;
  return answerer;
}

}  // namespace DuiLib::internal

namespace win {
namespace {

const char16_t* ItemPath(PCIDLIST_ABSOLUTE item) {
  // The path sits directly after the header, so the item must have been built by MakeItem.
  return reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(item) + sizeof(ITEMIDLIST));
}

PIDLIST_ABSOLUTE MakeItem(const std::u16string& path, bool file_system) {
  std::size_t bytes = sizeof(ITEMIDLIST) + (path.size() + 1) * sizeof(char16_t);
  auto* item = static_cast<ITEMIDLIST*>(std::malloc(bytes));
  if (item == nullptr) return nullptr;
  item->file_system = file_system ? 1 : 0;
  item->length = static_cast<std::uint32_t>(path.size());
  std::memcpy(reinterpret_cast<char*>(item) + sizeof(ITEMIDLIST), path.c_str(),
              (path.size() + 1) * sizeof(char16_t));
  return item;
}

std::u16string DisplayName(const std::u16string& path) {
  std::u16string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == u'\\') trimmed.pop_back();
  std::size_t slash = trimmed.find_last_of(u'\\');
  return slash == std::u16string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

PIDLIST_ABSOLUTE SHBrowseForFolderW(BROWSEINFOW* info) {
  if (info == nullptr) return nullptr;
  using Answer = DuiLib::testing::FolderPickerAnswer;
  Answer answer;
  if (auto& answerer = DuiLib::internal::FolderPickerAnswerer()) {
    answer = answerer(info->hwndOwner);
  } else {
    std::u16string title = info->lpszTitle != nullptr ? info->lpszTitle : u"";
    if (auto chosen = DuiLib::internal::RunFolderPicker(info->hwndOwner, title))
      answer = {Answer::Kind::kFolder, *chosen};
  }
  if (answer.kind == Answer::Kind::kCancel) return nullptr;
  // Only kFolder answers are file-system items. Any other non-cancel answer still yields an item,
  // but its display name is its path unchanged and SHGetPathFromIDListW refuses it.
  bool file_system = answer.kind == Answer::Kind::kFolder;
  if (info->pszDisplayName != nullptr) {
    std::u16string name = file_system ? DisplayName(answer.path) : answer.path;
    // The name is cut to MAX_PATH - 1 characters so that, with its NUL, it fits a MAX_PATH buffer.
    name.resize(std::min<std::size_t>(name.size(), MAX_PATH - 1));
    std::memcpy(info->pszDisplayName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  }
  return MakeItem(answer.path, file_system);
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, char16_t* path) {
  if (path == nullptr) return FALSE;
  // The buffer is cleared first, so every later FALSE return leaves empty text.
  path[0] = u'\0';
  if (pidl == nullptr || pidl->file_system == 0) return FALSE;
  std::size_t len = pidl->length;
  // Empty paths are refused, and so are paths of MAX_PATH characters or more, because the copy
  // also writes the NUL.
  if (len == 0 || len >= MAX_PATH) return FALSE;
  std::memcpy(path, ItemPath(pidl), (len + 1) * sizeof(char16_t));
  return TRUE;
}

void CoTaskMemFree(void* block) { std::free(block); }

}  // namespace win
