#include <cstdint>

#include "platform/file.h"

namespace platform {

std::FILE* OpenNoFollowStream(std::u16string_view path, std::u16string_view mode, win::DWORD share_mode) {
  if (mode.empty()) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool update = mode.find(u'+') != std::u16string_view::npos;
  win::DWORD access = 0;
  win::DWORD disposition = 0;
  switch (mode[0]) {
    case u'r': access = win::GENERIC_READ | (update ? win::GENERIC_WRITE : 0); disposition = win::OPEN_EXISTING; break;
    case u'w': access = win::GENERIC_WRITE | (update ? win::GENERIC_READ : 0); disposition = win::CREATE_ALWAYS; break;
    case u'a': access = win::GENERIC_WRITE | (update ? win::GENERIC_READ : 0); disposition = win::OPEN_ALWAYS; break;
    default:
      win::SetLastError(win::ERROR_INVALID_PARAMETER);
      return nullptr;
  }
  win::HANDLE file = win::CreateFileW(path, access, share_mode, disposition,
                                      win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == win::INVALID_HANDLE_VALUE) return nullptr;
  const int fd = win::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), mode[0] == u'a' ? win::_O_APPEND : 0);
  if (fd < 0) {
    win::CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = win::_wfdopen(fd, mode);
  if (stream == nullptr) win::_close(fd);
  return stream;
}

}  // namespace platform
