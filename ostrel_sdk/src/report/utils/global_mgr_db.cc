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

std::string ReadKey(std::string_view text, const char* key) {
  char value[33] = {};
  platform::ProfileStringFromText(text, kSection, key, "", value, sizeof value);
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
  const std::string folder = std::string(appdata) + "\\Mirovex\\ostrel";
  // The user's folder, which the user's own programs may prepare: reached (and made where
  // missing) by the walk that passes no link they could have put on the way, and the file
  // then opened from that folder's handle, so a link swapped in meanwhile changes nothing.
  win::HANDLE opened_folder = platform::WalkToFolder(platform::AnsiToUtf16(folder), win::OPEN_ALWAYS);
  if (opened_folder == win::INVALID_HANDLE_VALUE) {
    // A folder that may not be made counts as made; the file's open then fails.
    code = win::GetLastError() == win::ERROR_ACCESS_DENIED ? kDbCreateFailed : kDbNoFolder;
    return win::INVALID_HANDLE_VALUE;
  }
  // An existing file is kept only when it is the library's own; anything else there is
  // replaced by a new one.
  win::HANDLE handle = platform::CreateOwnFileIn(opened_folder, u"GlobalMgr.db", kReadWrite, kShareReadWrite,
                                                 win::OPEN_ALWAYS);
  const win::DWORD opened = win::GetLastError();
  win::CloseHandle(opened_folder);
  if (handle != win::INVALID_HANDLE_VALUE) {
    path = folder + "\\GlobalMgr.db";
    code = opened == win::ERROR_ALREADY_EXISTS ? kDbExisted : kDbCreatedNow;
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

bool ReadGlobalMgrDb(win::HANDLE file, const std::string& f, const std::string& g, const std::string& h,
                     bool mac_found, bool disk_found, bool processor_found, bool& include_processor) {
  // Read from the handle that was opened and checked, never again by the file's name: whatever
  // is put there since (a pipe that would never answer, a link to another's file) is never read.
  const std::string text =
      win::SetFilePointerEx(file, 0, nullptr, win::FILE_BEGIN) ? platform::ReadProfileText(file) : std::string();
  const std::string config1 = ReadKey(text, "config1");
  const std::string config2 = ReadKey(text, "config2");
  const std::string config3 = ReadKey(text, "config3");
  const std::string config4 = ReadKey(text, "config4");
  const unsigned config5 = platform::ProfileIntFromText(text, kSection, "config5", 0);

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

void WriteGlobalMgrDb(win::HANDLE file, const std::string& f, const std::string& g, const std::string& h) {
  if (win::SetFilePointerEx(file, 0, nullptr, win::FILE_BEGIN)) win::SetEndOfFile(file);
  const std::string text = GlobalMgrDbText(SharedBlock().id, f, g, h);
  win::DWORD written = 0;
  win::SetFilePointerEx(file, 0, nullptr, win::FILE_BEGIN);
  win::WriteFile(file, text.data(), static_cast<win::DWORD>(text.size()), &written);
  // Still longer than the text (another process wrote between the cut and the write, or the
  // cut failed): cut at its end. The file is never opened anew by its name, which may name
  // something else by now.
  std::int64_t size = 0;
  if (win::GetFileSizeEx(file, &size) && size > static_cast<std::int64_t>(written) &&
      win::SetFilePointerEx(file, written, nullptr, win::FILE_BEGIN)) {
    win::SetEndOfFile(file);
  }
}

}  // namespace VKMacID
