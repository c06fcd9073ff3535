#include "installer/component_name.h"

#include <algorithm>
#include <array>
#include <string>

#include "installer/sysutil/system.h"
#include "platform/text.h"

namespace {

bool NameBefore(const std::u16string& a, const std::u16string& b) {
  return win::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                   /*ignore_case=*/1) == win::CSTR_LESS_THAN;
}

}  // namespace

bool IsPlainComponentName(std::string_view utf8_name) {
  if (utf8_name.empty() || utf8_name == "." || utf8_name == "..") return false;
  std::u16string name = sysutil::Utf8ToWide(utf8_name);
  // A name that does not survive the round trip was not valid UTF-8.
  if (name.empty() || sysutil::WideToUtf8(name) != utf8_name) return false;
  for (char16_t c : name) {
    if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'/' || c == u'\\' ||
        c == u'|' || c == u'?' || c == u'*' || c == 0xFFFD) {
      return false;
    }
  }
  if (name.back() == u'.' || name.back() == u' ') return false;
  // Device names are refused by Windows whatever the extension.
  std::string stem = platform::AsciiUpper(utf8_name.substr(0, utf8_name.find('.')));
  static const std::array<const char*, 6> kDevices = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  if (std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end()) return false;
  if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
      stem[3] >= '1' && stem[3] <= '9') {
    return false;
  }
  return true;
}

bool RepeatsAComponentName(const std::vector<std::string>& utf8_names) {
  std::vector<std::u16string> names;
  names.reserve(utf8_names.size());
  for (const std::string& name : utf8_names) names.push_back(sysutil::Utf8ToWide(name));
  // Sorted, a repeated name lies beside its twin: a long list costs no more than sorting it.
  std::sort(names.begin(), names.end(), NameBefore);
  return std::adjacent_find(names.begin(), names.end(), [](const std::u16string& a, const std::u16string& b) {
           return !NameBefore(a, b);
         }) != names.end();
}
