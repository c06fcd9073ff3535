/*
 * Opens a stdio stream without following a reparse point at the name. Writable opens go through
 * CreateOwnFile, and the handle is wrapped first in a descriptor and then in a FILE.
 */
#include <cstdint>

#include "platform/file.h"
#include "platform/internal/stream_mode.h"

namespace platform {

std::FILE* OpenNoFollowStream(std::u16string_view path, std::u16string_view mode, win::DWORD share_mode) {
  const auto m = internal::ParseStreamMode(mode);
  if (!m) {
    win::SetLastError(win::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // What is written must be the caller's own file; a read-only stream changes nothing.
  win::HANDLE file = (m->access & win::GENERIC_WRITE) != 0
                         ? CreateOwnFile(path, m->access, share_mode, m->disposition)
                         : win::CreateFileW(path, m->access, share_mode, m->disposition,
                                            win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT);
  if (file == win::INVALID_HANDLE_VALUE) return nullptr;
  // After _open_osfhandle succeeds the descriptor owns the handle, so a later failure closes fd
  // instead. Append is passed on so that writes land at the end.
  const int fd = win::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), m->append ? win::_O_APPEND : 0);
  if (fd < 0) {
    win::CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = win::_wfdopen(fd, mode);
  if (stream == nullptr) win::_close(fd);
  return stream;
}

}  // namespace platform
