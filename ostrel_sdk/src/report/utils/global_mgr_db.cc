#include "ostrel_sdk/src/report/utils/global_mgr_db.h"

#include <cctype>
#include <string_view>

#include "ostrel_sdk/src/report/utils/md5_context.h"
#include "ostrel_sdk/src/report/utils/shared_id_block.h"
#include "platform/folders.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace VKMacID {
namespace {

constexpr char kSection[] = "Profile";
constexpr win::DWORD kShareReadWrite = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;
constexpr win::DWORD kReadWrite = win::GENERIC_READ | win::GENERIC_WRITE;

bool MakeFolder(const std::string& ansi_path) {
  if (win::CreateDirectoryW(platform::AnsiToUtf16(ansi_path))) return true;
  const win::DWORD error = win::GetLastError();
  return error == win::ERROR_ALREADY_EXISTS || error == win::ERROR_ACCESS_DENIED;
}


std::string ReadKey(const std::string& path, const char* key) {
  char value[33] = {};
  win::GetPrivateProfileStringA(kSection, key, "", value, sizeof value, path.c_str());
  return value;
}

}  // namespace

win::HANDLE OpenGlobalMgrDb(std::string& path, win::DWORD& code) {
  path.clear();
  char appdata[win::MAX_PATH + 1] = {};
  if (win::FAILED(win::SHGetFolderPathA(nullptr, win::CSIDL_APPDATA | win::CSIDL_FLAG_CREATE, nullptr,
                                        0, appdata))) {
    code = kDbNoFolder;
    return win::INVALID_HANDLE_VALUE;
  }
  std::string folder = std::string(appdata) + "\\Mirovex";
  if (!MakeFolder(folder) || !MakeFolder(folder += "\\ostrel")) {
    code = kDbNoFolder;
    return win::INVALID_HANDLE_VALUE;
  }
  const std::string file = folder + "\\GlobalMgr.db";
  const std::u16string wide = platform::AnsiToUtf16(file);
  // In the user's folder, which the user's own programs may prepare: an existing file is kept
  // only when it is the library's own; anything else there is replaced by a new one.
  win::HANDLE handle = platform::CreateOwnFile(wide, kReadWrite, kShareReadWrite, win::OPEN_ALWAYS);
  if (handle != win::INVALID_HANDLE_VALUE) {
    path = file;
    code = win::GetLastError() == win::ERROR_ALREADY_EXISTS ? kDbExisted : kDbCreatedNow;
    return handle;
  }
  code = kDbCreateFailed;
  return win::INVALID_HANDLE_VALUE;
}

bool ReadHexPair(char first, char second, std::uint8_t& byte) {
  const char pair[2] = {first, second};
  std::size_t i = 0;
  while (i < 2 && std::isspace(static_cast<unsigned char>(pair[i]))) ++i;
  bool negative = false;
  if (i < 2 && (pair[i] == '+' || pair[i] == '-')) negative = pair[i++] == '-';
  unsigned value = 0;
  bool digits = false;
  for (; i < 2 && std::isxdigit(static_cast<unsigned char>(pair[i])); ++i) {
    const char c = platform::AsciiLower(pair[i]);
    value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    digits = true;
  }
  if (!digits) return false;
  byte = static_cast<std::uint8_t>(negative ? 0u - value : value);
  return true;
}

bool ReadGlobalMgrDb(const std::string& path, const std::string& f, const std::string& g,
                     const std::string& h, bool mac_found, bool disk_found, bool processor_found,
                     bool& include_processor) {
  const std::string config1 = ReadKey(path, "config1");
  const std::string config2 = ReadKey(path, "config2");
  const std::string config3 = ReadKey(path, "config3");
  const std::string config4 = ReadKey(path, "config4");
  const unsigned config5 = win::GetPrivateProfileIntA(kSection, "config5", 0, path.c_str());

  const bool match = platform::AsciiEqualNoCase(config4, h) &&
                     (platform::AsciiEqualNoCase(config2, f) || platform::AsciiEqualNoCase(config3, g));
  if (config1.size() != 32) return false;
  if (match) {
    SharedIdBlock& block = SharedBlock();
    std::uint8_t byte = 0;
    for (int i = 0; i < 16; ++i) {
      // An unreadable pair keeps the previous byte's value.
      ReadHexPair(config1[2 * i], config1[2 * i + 1], byte);
      block.id[i] = byte;
    }
  }
  const int d = !config2.empty() + !config3.empty() + !config4.empty();
  const int e = mac_found + disk_found + processor_found;
  if (config5 != 0 || !processor_found || (!config2.empty() && !config3.empty()) || e == 3 || e < d) {
    return match && d >= e;
  }
  include_processor = true;
  return false;
}

std::string GlobalMgrDbText(const std::uint8_t id[16], const std::string& f, const std::string& g,
                            const std::string& h) {
  return "[Profile]\r\nconfig1=" + HexOf(id) + "\r\nconfig2=" + f + "\r\nconfig3=" + g +
         "\r\nconfig4=" + h + "\r\nconfig5=1\r\n";
}

void WriteGlobalMgrDb(win::HANDLE file, const std::string& path, const std::string& f,
                      const std::string& g, const std::string& h) {
  if (win::SetFilePointerEx(file, 0, nullptr, win::FILE_BEGIN)) win::SetEndOfFile(file);
  std::int64_t size = 0;
  win::HANDLE target = file;
  win::HANDLE fresh = win::INVALID_HANDLE_VALUE;
  if (!win::GetFileSizeEx(file, &size) || size != 0) {
    fresh = platform::CreateOwnFile(platform::AnsiToUtf16(path), kReadWrite, kShareReadWrite, win::CREATE_ALWAYS);
    if (fresh != win::INVALID_HANDLE_VALUE) target = fresh;
  }
  const std::string text = GlobalMgrDbText(SharedBlock().id, f, g, h);
  win::DWORD written = 0;
  win::SetFilePointerEx(target, 0, nullptr, win::FILE_BEGIN);
  win::WriteFile(target, text.data(), static_cast<win::DWORD>(text.size()), &written);
  if (fresh != win::INVALID_HANDLE_VALUE) win::CloseHandle(fresh);
}

}  // namespace VKMacID
