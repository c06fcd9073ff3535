#include "platform/folders.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/internal/special_folder.h"
#include "platform/internal/machine_description.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace win {
namespace {

// nullopt: the machine lacks this folder.
std::optional<std::u16string> Folder(const std::string& key);

std::optional<std::u16string> Described(const std::string& key, const std::u16string& fallback) {
  const auto& folders = platform::Machine::Get().description().folders;
  auto it = folders.find(key);
  if (it == folders.end()) return fallback;
  if (!it->second) return std::nullopt;
  return platform::Utf8ToUtf16(*it->second);
}

std::optional<std::u16string> Under(const std::string& base_key, std::u16string_view tail,
                                    const std::string& key) {
  std::optional<std::u16string> base = Folder(base_key);
  std::u16string fallback = base ? *base + std::u16string(tail) : std::u16string();
  std::optional<std::u16string> out = Described(key, fallback);
  if (out && out->empty()) return std::nullopt;
  return out;
}

std::optional<std::u16string> Folder(const std::string& key) {
  if (key == "profile") {
    std::string user = platform::Machine::Get().description().user_name.value_or("korvane");
    return Described("profile", u"C:\\Users\\" + platform::Utf8ToUtf16(user));
  }
  if (key == "temp") return Under("profile", u"\\AppData\\Local\\Temp", key);
  if (key == "appdata") return Under("profile", u"\\AppData\\Roaming", key);
  if (key == "local_appdata") return Under("profile", u"\\AppData\\Local", key);
  if (key == "desktop") return Under("profile", u"\\Desktop", key);
  if (key == "start_menu") return Under("appdata", u"\\Microsoft\\Windows\\Start Menu", key);
  if (key == "programs") return Under("start_menu", u"\\Programs", key);
  if (key == "common_appdata") return Described(key, u"C:\\ProgramData");
  if (key == "program_files") return Described(key, u"C:\\Program Files");
  if (key == "windows") return Described(key, u"C:\\Windows");
  if (key == "system") return Under("windows", u"\\System32", key);
  return std::nullopt;
}

const char* KeyFor(int csidl) {
  switch (csidl & ~CSIDL_FLAG_CREATE) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return "desktop";
    case CSIDL_PROGRAMS: return "programs";
    case CSIDL_STARTMENU: return "start_menu";
    case CSIDL_APPDATA: return "appdata";
    case CSIDL_LOCAL_APPDATA: return "local_appdata";
    case CSIDL_COMMON_APPDATA: return "common_appdata";
    case CSIDL_WINDOWS: return "windows";
    case CSIDL_SYSTEM: return "system";
    case CSIDL_PROGRAM_FILES: return "program_files";
    case CSIDL_PROFILE: return "profile";
    default: return nullptr;
  }
}

// Makes a missing profile folder as a real profile has it. Windows has these already and
// makes none of them here, so the stand-in makes one only at the end of the walk that passes
// no link (platform::WalkToFolder), with or without the policy: never through a link.
bool MakeAsAProfileHasIt(const std::u16string& path) {
  HANDLE made = platform::WalkToFolder(path, OPEN_ALWAYS);
  if (made == INVALID_HANDLE_VALUE) return false;
  CloseHandle(made);
  return true;
}

// The folder, made as a real profile has it; nullopt when absent or not creatable.
std::optional<std::u16string> Existing(const std::string& key) {
  std::optional<std::u16string> path = Folder(key);
  if (!path) return std::nullopt;
  if (!winfs::is_directory(*path) && !MakeAsAProfileHasIt(*path)) return std::nullopt;
  return path;
}

}  // namespace

HRESULT SHGetFolderPathW(void*, int csidl, void*, DWORD, char16_t* path) {
  if (path == nullptr) return E_INVALIDARG;
  path[0] = u'\0';
  const char* key = KeyFor(csidl);
  if (key == nullptr) return E_INVALIDARG;
  std::optional<std::u16string> folder = Existing(key);
  if (!folder || folder->size() >= MAX_PATH) return E_FAIL;
  std::copy(folder->begin(), folder->end(), path);
  path[folder->size()] = u'\0';
  return S_OK;
}

HRESULT SHGetFolderPathA(void* owner, int csidl, void* token, DWORD flags, char* path) {
  if (path == nullptr) return E_INVALIDARG;
  path[0] = '\0';
  char16_t wide[MAX_PATH];
  HRESULT hr = SHGetFolderPathW(owner, csidl, token, flags, wide);
  if (FAILED(hr)) return hr;
  std::string narrow = platform::Utf16ToAnsi(wide);
  if (narrow.size() >= MAX_PATH) return E_FAIL;
  std::memcpy(path, narrow.c_str(), narrow.size() + 1);
  return S_OK;
}

DWORD GetTempPathW(DWORD buffer_length, char16_t* buffer) {
  std::optional<std::u16string> temp = Folder("temp");
  if (!temp) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  // Windows reads the path from the environment and never looks at the folder. The machine
  // makes a full one as a profile has it (never through a link); a relative one names no
  // folder of the machine and is left alone.
  std::u16string s = *temp;
  if (s.size() >= 3 && s[1] == u':' && (s[2] == u'\\' || s[2] == u'/') && !winfs::is_directory(s)) {
    MakeAsAProfileHasIt(s);
  }
  if (s.empty() || s.back() != u'\\') s.push_back(u'\\');
  if (buffer == nullptr || buffer_length < s.size() + 1) return static_cast<DWORD>(s.size() + 1);
  std::copy(s.begin(), s.end(), buffer);
  buffer[s.size()] = u'\0';
  return static_cast<DWORD>(s.size());
}

}  // namespace win

namespace platform::internal {

std::optional<std::u16string> SpecialFolder(const std::string& key) { return win::Folder(key); }

}  // namespace platform::internal
