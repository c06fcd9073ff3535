/*
 * Converts text between UTF-8 and UTF-16 and wraps the Windows file calls, so the rest of the code
 * can pass UTF-8 paths. Conversions use the two-call pattern of the Windows functions: one call
 * for the length needed, one to fill the buffer. Opening goes through the platform layer's
 * no-follow and own-file calls. Directory creation first normalizes long-path and network
 * prefixes, and fixed-size file creation tries a handle first and a stream second.
 */
#include "tessel/file_util.h"

#include <cstring>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"

namespace tessel {

std::u16string Utf8ToWide(const std::string& text) {
  const char* src = text.c_str();
  // strlen stops at the first NUL, so any text after an embedded NUL is dropped.
  int len = static_cast<int>(std::strlen(src));
  if (len == 0) return {};
  // With a null buffer and a zero size, the call returns the number of UTF-16 units needed; 0 or
  // less means the input cannot be converted.
  int need = win::MultiByteToWideChar(win::CP_UTF8, 0, src, len, nullptr, 0);
  if (need <= 0) return {};
  std::u16string out(static_cast<std::size_t>(need), u'\0');
  if (win::MultiByteToWideChar(win::CP_UTF8, 0, src, len, out.data(), need) <= 0) return {};
  return out;
}

std::string WideToUtf8(const std::u16string& text) {
  // Ends the text at its first NUL, matching the strlen in Utf8ToWide.
  std::size_t len = text.find(u'\0');
  if (len == std::u16string::npos) len = text.size();
  if (len == 0) return {};
  int need = win::WideCharToMultiByte(win::CP_UTF8, 0, text.data(), static_cast<int>(len), nullptr,
                                      0, nullptr, nullptr);
  if (need <= 0) return {};
  std::string out(static_cast<std::size_t>(need), '\0');
  if (win::WideCharToMultiByte(win::CP_UTF8, 0, text.data(), static_cast<int>(len), out.data(),
                               need, nullptr, nullptr) <= 0) {
    return {};
  }
  return out;
}

std::string ToLowerAscii(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = platform::AsciiLower(c);
  return out;
}

std::FILE* OpenFileUtf8(const std::string& path, const std::string& mode) {
  if (path.empty() || mode.empty()) return nullptr;
  std::u16string wide_path = Utf8ToWide(path);
  // A path whose conversion fails or yields no text opens nothing.
  if (wide_path.empty()) return nullptr;
  // Never through a link at the name, and written only when it is the downloader's own file:
  // the downloader's files lie in a folder that another user may have prepared.
  return platform::OpenNoFollowStream(wide_path, Utf8ToWide(mode), win::FILE_SHARE_READ | win::FILE_SHARE_WRITE);
}

std::int64_t QueryFileSize(const std::string& path) {
  std::FILE* f = OpenFileUtf8(path, "rb");
  if (f == nullptr) return -1;
  std::int64_t size = -1;
  // The size is the stream's end position; it stays -1 when the seek fails.
  if (win::_fseeki64(f, 0, SEEK_END) == 0) size = win::_ftelli64(f);
  std::fclose(f);
  return size;
}

std::string GetParentDirectory(const std::string& path) {
  // Only backslashes count: "C:\a\b.txt" gives "C:\a", while "a/b.txt" gives an empty string.
  std::size_t pos = path.rfind('\\');
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

bool CreateDirectories(const std::string& path) {
  if (path.empty()) return true;
  std::string p = path;
  // The long-path prefix is removed. For network paths, "\\?\UNC\srv\share" first becomes
  // "UNC\srv\share" and then "\\srv\share", since the three letters are replaced by one backslash.
  if (p.rfind("\\\\?\\", 0) == 0) {
    p.erase(0, 4);
    if (p.rfind("UNC\\", 0) == 0) p.replace(0, 3, "\\");
  }
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  std::string collapsed;
  std::size_t i = 0;
  // A leading pair of slashes marks a network path and is kept. Elsewhere, runs of slashes shrink
  // to one, so "C:/a//b" becomes "C:/a/b"; three leading slashes collapse like any other run.
  if (p.size() > 2 && p[0] == '/' && p[1] == '/' && p[2] != '/') {
    collapsed = "//";
    i = 2;
  }
  for (; i < p.size(); ++i) {
    if (p[i] == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
    collapsed.push_back(p[i]);
  }
  std::error_code ec;
  return winfs::create_directories(Utf8ToWide(collapsed), ec) && !ec;
}

bool CreateFixedSizeFile(const std::string& path, std::int64_t size) {
  std::string parent = GetParentDirectory(path);
  // The parent directory is created first; a path without a backslash has no parent and skips this
  // step.
  if (!parent.empty() && !CreateDirectories(parent)) return false;
  std::u16string wide = Utf8ToWide(path);
  // Kept only when it is the downloader's own file; anything else at the name is replaced.
  win::HANDLE h = platform::CreateOwnFile(wide, win::GENERIC_READ | win::GENERIC_WRITE,
                                          win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, win::OPEN_ALWAYS);
  if (h != win::INVALID_HANDLE_VALUE) {
    // Moving the file pointer to size and setting the end there grows or shrinks the file to
    // exactly size bytes, and the bytes before that point stay.
    bool ok = win::SetFilePointerEx(h, size, nullptr, win::FILE_BEGIN) && win::SetEndOfFile(h);
    win::CloseHandle(h);
    if (ok) return true;
  }
  // The stream fallback empties an existing file.
  std::FILE* f = OpenFileUtf8(path, "wb+");
  if (f == nullptr) return false;
  bool ok = false;
  // With size 0, the truncated file already has the right length. Otherwise one zero byte written
  // at size - 1 makes the file size bytes long (for 4096, the byte goes at offset 4095), and the
  // final tell confirms it. A negative size leaves ok false.
  if (size == 0) {
    ok = std::fflush(f) == 0;
  } else if (size > 0 && win::_fseeki64(f, size - 1, SEEK_SET) == 0 && std::fputc(0, f) != EOF &&
             std::fflush(f) == 0 && win::_fseeki64(f, 0, SEEK_END) == 0) {
    ok = win::_ftelli64(f) == size;
  }
  std::fclose(f);
  return ok;
}

bool GetAbsolutePath(const std::string& path, std::string& absolute) {
  std::string p = path;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  std::size_t slash = p.rfind('\\');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  // Only the last component is checked. "C:\dir\" (empty name) and "C:\a\b?.txt" fail, while a
  // colon earlier in the path, as in "C:", passes.
  if (name.empty() || name.find_first_of("\"*/:<>?\\|") != std::string::npos) return false;
  std::u16string wide = Utf8ToWide(p);
  // Called with no buffer, GetFullPathNameW returns the size needed including the terminating NUL;
  // the vector adds one more zeroed unit.
  win::DWORD n = win::GetFullPathNameW(wide, 0, nullptr, nullptr);
  if (n == 0) return false;
  std::vector<char16_t> buffer(n + 1, u'\0');
  win::DWORD got = win::GetFullPathNameW(wide, n, buffer.data(), nullptr);
  if (got == 0) return false;
  // The string is built from the buffer up to its first NUL, so the zero padding is not copied.
  absolute = WideToUtf8(std::u16string(buffer.data()));
  return true;
}

}  // namespace tessel
