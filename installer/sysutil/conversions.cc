// The text conversions and the file-exists query of the sysutil group.
#include <vector>

#include "installer/sysutil/system.h"
#include "platform/file.h"
#include "platform/text.h"

namespace sysutil {

std::u16string Utf8ToWide(std::string_view utf8) {
  // Returns early because the conversion call treats a zero length as failure. An empty result
  // therefore means either empty input or a failed conversion.
  if (utf8.empty()) return {};
  int len = static_cast<int>(utf8.size());
  // The first call, with no output buffer, returns the length needed in UTF-16 units. The second
  // call must fill exactly that many, or the result is empty. Since the length is passed
  // explicitly, no terminating null is counted.
  int n = win::MultiByteToWideChar(win::CP_UTF8, 0, utf8.data(), len, nullptr, 0);
  if (n <= 0) return {};
  std::u16string out(static_cast<size_t>(n), u'\0');
  if (win::MultiByteToWideChar(win::CP_UTF8, 0, utf8.data(), len, out.data(), n) != n) return {};
  return out;
}

std::string WideToUtf8(std::u16string_view wide) {
  if (wide.empty()) return {};
  int len = static_cast<int>(wide.size());
  int n = win::WideCharToMultiByte(win::CP_UTF8, 0, wide.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  if (win::WideCharToMultiByte(win::CP_UTF8, 0, wide.data(), len, out.data(), n, nullptr, nullptr) != n) {
    return {};
  }
  return out;
}

bool FileExists(const std::u16string& path) {
  // Also true for folders, since any readable attributes count.
  return win::GetFileAttributesW(path) != win::INVALID_FILE_ATTRIBUTES;
}

}  // namespace sysutil
