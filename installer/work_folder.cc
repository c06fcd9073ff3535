#include "installer/work_folder.h"

#include <iterator>

#include "platform/folders.h"

std::u16string WorkFolderPath() {
  char16_t buf[win::MAX_PATH + 1];
  win::DWORD n = win::GetTempPathW(static_cast<win::DWORD>(std::size(buf)), buf);
  std::u16string temp = (n == 0 || n > win::MAX_PATH) ? std::u16string() : std::u16string(buf, n);
  return temp + u"Korvane";
}
