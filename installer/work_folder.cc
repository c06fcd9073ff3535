#include "installer/work_folder.h"

#include <iterator>

#include "platform/folders.h"

namespace {

// "X:\..." or "\\server\...": a path that does not depend on the current folder.
bool IsFullPath(const std::u16string& path) {
  if (path.size() >= 3 && path[1] == u':' && path[2] == u'\\') return true;
  return path.size() >= 3 && path[0] == u'\\' && path[1] == u'\\';
}

}  // namespace

std::u16string WorkFolderPath() {
  char16_t buf[win::MAX_PATH + 1];
  win::DWORD n = win::GetTempPathW(static_cast<win::DWORD>(std::size(buf)), buf);
  if (n == 0 || n > win::MAX_PATH) return std::u16string();
  std::u16string temp(buf, n);
  if (!IsFullPath(temp)) return std::u16string();
  return temp + u"Korvane";
}
