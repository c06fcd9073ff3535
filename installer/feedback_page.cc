/*
 * Builds the feedback page's address and opens it for the user who started the installer.
 * BuildFeedbackUrl gathers the processor brand, the adapter list and the memory size through the
 * internal helpers, and the product's two versions. It joins each value's parts with "|" and
 * percent-encodes each value on its own. OpenFeedbackPage adds the device id, the fixed tag and a
 * state text read from GlobalConfig at the moment of the click.
 */
#include "installer/feedback_page.h"

#include <algorithm>
#include <iterator>
#include <set>

#include <fmt/format.h>

#include "installer/global_config.h"
#include "installer/product_env.h"
#include "installer/reporter.h"
#include "installer/sysutil/shell.h"
#include "installer/sysutil/system.h"
#include "installer/url_encode.h"
#include "platform/display.h"
#include "platform/system.h"

namespace {

constexpr char kFeedbackHost[] = "https://feedback.mirovex.com";
constexpr char kProductId[] = "440012";
constexpr char kLogoUrl[] = "https://static.mirovex.com/static/desktop/img/products/def-product-logo.png";
// "隐士"
constexpr char kNicknamePrefix[] = "\xE9\x9A\x90\xE5\xA3\xAB";

// An empty part is sent as the word null, so customInfo always has three "|"-separated fields: an
// empty tag and third part with state "s" give "null|s|null".
std::string OrNull(const std::string& part) { return part.empty() ? "null" : part; }

}  // namespace

namespace internal {

// The set drops adapters that several outputs report twice and keeps the rest in byte order, which
// makes the joined text stable between calls.
std::string DisplayAdapterList() {
  std::set<std::string> names;
  win::DISPLAY_DEVICEW device{};
  device.cb = sizeof device;
  for (win::DWORD index = 0;
       win::EnumDisplayDevicesW(nullptr, index, &device, win::EDD_GET_DEVICE_INTERFACE_NAME); ++index) {
    const char16_t* text = device.DeviceString;
    // DeviceString is a fixed array that need not end in a zero, so the search for the end is
    // bounded by its size.
    const char16_t* end = std::find(text, text + std::size(device.DeviceString), u'\0');
    names.insert(sysutil::WideToUtf8(std::u16string_view(text, static_cast<std::size_t>(end - text))));
    // Each enumeration call needs a cleared structure with cb set again, so one adapter's text
    // never carries over to the next.
    device = win::DISPLAY_DEVICEW{};
    device.cb = sizeof device;
  }
  std::string joined;
  for (const auto& name : names) {
    if (!joined.empty()) joined += ';';
    joined += name;
  }
  return joined;
}

std::uint64_t TotalMemoryGiBFloor() {
  win::MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!win::GlobalMemoryStatusEx(&status)) return 0;
  // A shift by 30 divides by 2^30 and drops the remainder, so 17,000,000,000 bytes give 15, not
  // 16.
  return status.ullTotalPhys >> 30;
}

}  // namespace internal

std::string BuildFeedbackUrl(const std::string& device_id, const std::string& tag,
                             const std::string& state_text, const std::string& third_custom) {
  const ProductEnv& env = ProductEnv::Instance();
  // Only the device id's last four characters follow the prefix; an id of four characters or fewer
  // is used whole.
  std::string nickname = fmt::format("{}{}", kNicknamePrefix,
                                     device_id.size() > 4 ? device_id.substr(device_id.size() - 4) : device_id);
  std::string avatar = fmt::format("\"{}\"", kLogoUrl);
  std::string client_info = fmt::format("{}|{}|{}", sysutil::GetCpuBrand().text, internal::DisplayAdapterList(),
                                        internal::TotalMemoryGiBFloor());
  std::string client_version = fmt::format("{}|{}", sysutil::WideToUtf8(env.GetMainVersion()),
                                           sysutil::WideToUtf8(env.GetVersion(1)));
  std::string os_version = fmt::format("windows|{}", sysutil::GetOsVersion());
  std::string custom_info = fmt::format("{}|{}|{}", OrNull(tag), OrNull(state_text), OrNull(third_custom));
  return fmt::format("{}/product/{}?nickname={}&avatar={}&openid={}&clientInfo={}&clientVersion={}&osVersion={}"
                     "&customInfo={}",
                     kFeedbackHost, kProductId, PercentEncode(nickname), PercentEncode(avatar),
                     PercentEncode(device_id), PercentEncode(client_info), PercentEncode(client_version),
                     PercentEncode(os_version), PercentEncode(custom_info));
}

void OpenFeedbackPage() {
  GlobalConfig& config = GlobalConfig::Instance();
  // For example, window state 3, error code 5 and message "x" give "state-3-code-5-message-x"; the
  // values are read separately, so they may come from different moments.
  std::string state = fmt::format("state-{}-code-{}-message-{}", config.ui_state.load(), config.error_code.load(),
                                  config.error_message.get());
  std::string url = BuildFeedbackUrl(Reporter::Instance().DeviceId(), kFeedbackTag, state, "");
  sysutil::ShellOpenForUser(sysutil::Utf8ToWide(url), u"", u"");
}
