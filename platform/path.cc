/*
 * Holds the pure path rules, which use no file system or machine state. NormalizeWindowsPath turns
 * any Windows path text into the absolute "X:\a\b" form against a given current directory.
 * MapToHost turns that form into a host path through a drive list. MapToWindows goes back through
 * the drive whose folder holds the host path most closely.
 */
#include "platform/path.h"

#include <algorithm>

#include "platform/text.h"

namespace platform {
namespace internal {
namespace {

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

bool HasDrivePrefix(std::u16string_view p) { return p.size() >= 2 && IsLetter(p[0]) && p[1] == u':'; }

// Characters Windows refuses inside a name.
bool ForbiddenInName(char16_t c) {
  // A colon is refused because the drive prefix is already split off by now, so any colon left
  // sits inside a name.
  return c < 0x20 || c == u'<' || c == u'>' || c == u'"' || c == u'|' || c == u'?' || c == u'*' ||
         c == u':';
}

}  // namespace

StatusOr<std::u16string> NormalizeWindowsPath(std::u16string_view path,
                                              std::u16string_view current_dir) {
  if (path.empty()) return StatusOr<std::u16string>::Error(win::ERROR_PATH_NOT_FOUND);
  std::u16string p(path);
  std::replace(p.begin(), p.end(), u'/', u'\\');
  // "\\?\C:\x" loses its prefix and continues as "C:\x"; "\\?\UNC\" network paths are refused.
  if (p.rfind(u"\\\\?\\", 0) == 0) {
    p.erase(0, 4);
    if (p.rfind(u"UNC\\", 0) == 0) return StatusOr<std::u16string>::Error(win::ERROR_BAD_NETPATH);
  } else if (p.rfind(u"\\\\.\\", 0) == 0) {
    return StatusOr<std::u16string>::Error(win::ERROR_INVALID_NAME);
  } else if (p.size() >= 2 && p[0] == u'\\' && p[1] == u'\\') {
    return StatusOr<std::u16string>::Error(win::ERROR_BAD_NETPATH);
  }

  // Split into a drive and the rest, resolving relative forms.
  char16_t drive;
  std::u16string rest;
  if (HasDrivePrefix(p)) {
    drive = Upper(p[0]);
    rest = p.substr(2);
    // With current_dir "C:\work", "C:x" gives rest "\work\x"; with a current directory on D:, it
    // gives "\x".
    if (rest.empty() || rest[0] != u'\\') {
      // "C:x" is relative to the current directory when that is on C:, else to C:'s root.
      if (HasDrivePrefix(current_dir) && Upper(current_dir[0]) == drive) {
        rest = std::u16string(current_dir.substr(2)) + u"\\" + rest;
      } else {
        rest = u"\\" + rest;
      }
    }
  } else {
    if (!HasDrivePrefix(current_dir)) return StatusOr<std::u16string>::Error(win::ERROR_PATH_NOT_FOUND);
    drive = Upper(current_dir[0]);
    // "\x" takes only the current drive: with current_dir "D:\work" it becomes "D:\x".
    if (p[0] == u'\\') {
      rest = p;
    } else {
      rest = std::u16string(current_dir.substr(2)) + u"\\" + p;
    }
  }

  // Recorded before splitting, which drops empty parts; a lone "\" (the root) does not count.
  bool trailing_sep = !rest.empty() && IsSep(rest.back()) && rest.size() > 1;
  std::vector<std::u16string> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = rest.find(u'\\', i);
    if (j == std::u16string::npos) j = rest.size();
    std::u16string part = rest.substr(i, j - i);
    if (part == u"..") {
      // ".." at the root is dropped, so "C:\..\a" gives "C:\a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  // Only the last part is trimmed, and only with no trailing separator; "C:\a\b. ." gives
  // "C:\a\b", and "C:\a\..." gives "C:\a".
  if (!parts.empty() && !trailing_sep) {
    std::u16string& last = parts.back();
    while (!last.empty() && (last.back() == u'.' || last.back() == u' ')) last.pop_back();
    if (last.empty()) parts.pop_back();
  }
  for (const std::u16string& part : parts) {
    // The check runs after ".." is applied, so "C:\a<\..\b" passes as "C:\b".
    if (std::any_of(part.begin(), part.end(), ForbiddenInName)) {
      return StatusOr<std::u16string>::Error(win::ERROR_INVALID_NAME);
    }
  }

  std::u16string out;
  out.push_back(drive);
  out += u":\\";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(u'\\');
    out += parts[k];
  }
  if (trailing_sep && !parts.empty()) out.push_back(u'\\');
  return out;
}

StatusOr<std::string> MapToHost(std::u16string_view full_path, const std::vector<Drive>& drives) {
  if (!HasDrivePrefix(full_path)) return StatusOr<std::string>::Error(win::ERROR_PATH_NOT_FOUND);
  char letter = static_cast<char>(Upper(full_path[0]));
  auto it = std::find_if(drives.begin(), drives.end(),
                         [letter](const Drive& d) { return d.letter == letter; });
  if (it == drives.end()) return StatusOr<std::string>::Error(win::ERROR_PATH_NOT_FOUND);
  std::u16string rest(full_path.substr(2));
  std::replace(rest.begin(), rest.end(), u'\\', u'/');
  while (!rest.empty() && rest.front() == u'/') rest.erase(0, 1);
  std::string host = it->host_path;
  if (!rest.empty()) {
    if (host != "/") host.push_back('/');
    host += Utf16ToUtf8(rest);
  }
  return host;
}

std::u16string MapToWindows(std::string_view host_path, const std::vector<Drive>& drives) {
  const Drive* best = nullptr;
  for (const Drive& d : drives) {
    const std::string& root = d.host_path;
    // Other roots need an exact match or a following '/', so "/m/CX" is not inside "/m/C".
    bool inside = root == "/" ? !host_path.empty() && host_path.front() == '/'
                              : host_path == root || (host_path.size() > root.size() &&
                                                      host_path.substr(0, root.size()) == root &&
                                                      host_path[root.size()] == '/');
    // The longest root wins, so a "/" drive yields to any drive whose folder also holds the path;
    // with equal lengths the first one listed stays.
    if (inside && (best == nullptr || root.size() > best->host_path.size())) best = &d;
  }
  if (best == nullptr) return {};
  std::string_view rest = host_path.substr(best->host_path == "/" ? 0 : best->host_path.size());
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::u16string out;
  out.push_back(static_cast<char16_t>(best->letter));
  out += u":\\";
  std::u16string tail = Utf8ToUtf16(rest);
  std::replace(tail.begin(), tail.end(), u'/', u'\\');
  while (!tail.empty() && tail.back() == u'\\') tail.pop_back();
  return out + tail;
}

}  // namespace internal
}  // namespace platform
