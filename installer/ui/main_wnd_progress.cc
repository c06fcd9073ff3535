// The install run's messages on the main window: status line, progress bar, error text and
// the completion page.
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "installer/global_config.h"
#include "installer/report_events.h"
#include "installer/sysutil/system.h"
#include "installer/ui/install_main_wnd.h"

namespace {

// Constant tables, never destroyed: a worker still running at exit may look a name up.
constexpr std::array<std::u16string_view, 4> kComponentDisplayNames = {
    u"Other", u"Zelbo组件", u"虚拟化组件", u"Android子系统"};

// Pairs an error code from the install messages with the text shown under the progress bar.
struct ErrorEntry {
  std::int32_t code;
  std::u16string_view text;
};
// Codes 1, 3 and 4 share the generic retry text, and code 2 has the network text. ErrorText
// returns an empty view for any other code.
constexpr std::array<ErrorEntry, 4> kErrorTexts = {{
    {1, u"安装失败，请重试"},
    {2, u"网络下载失败，请检查网络后重新安装"},
    {3, u"安装失败，请重试"},
    {4, u"安装失败，请重试"},
}};

// ARGB color for the error text, which replaces the normal status color.
constexpr std::uint32_t kErrorColor = 0xFFFF0055;

void SetShown(DuiLib::CControlUI* control, bool visible) {
  if (control != nullptr) control->SetVisible(visible);
}

// The bar's value: the percentage truncated, kept inside int (a wild value cannot
// overflow the conversion; the bar keeps it inside 0..100 anyway).
int BarValue(double percent) {
  // NaN compares false against both limits, so it has to be caught first. Converting it would be
  // undefined behavior. Example: 150.7 gives 150, and -0.5 truncates to 0.
  if (std::isnan(percent)) return 0;
  if (percent <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  if (percent >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return static_cast<int>(percent);
}

}  // namespace

// A negative type, or one of 4 or more, falls back to entry 0.
std::u16string_view ComponentDisplayName(std::int64_t type) {
  if (type < 0 || type >= static_cast<std::int64_t>(kComponentDisplayNames.size())) return kComponentDisplayNames[0];
  return kComponentDisplayNames[static_cast<std::size_t>(type)];
}

std::u16string_view ErrorText(std::int32_t code) {
  for (const ErrorEntry& e : kErrorTexts) {
    if (e.code == code) return e.text;
  }
  return {};
}

// Turns one worker message into a NotifyUpdate. A non-string or unknown state gives nullopt. A
// missing field or a wrong type throws, which also gives nullopt. Example:
// {"state":"download","progress":12.5,"component":2} gives a label starting "12.50%" and a bar
// value of 12.
std::optional<NotifyUpdate> ReadInstallMessage(const nlohmann::json& message) {
  try {
    const nlohmann::json& state = message.at("state");
    if (!state.is_string()) return std::nullopt;
    const std::string& s = state.get_ref<const std::string&>();
    NotifyUpdate update;
    if (s == "download") {
      double p = message.at("progress").get<double>();
      std::u16string_view name = ComponentDisplayName(message.at("component").get<std::int32_t>());
      update.kind = NotifyUpdate::Kind::kDownload;
      std::string text = fmt::format("{:.2f}% 正在下载{}，请稍后...", p, sysutil::WideToUtf8(name));
      update.label = sysutil::Utf8ToWide(text);
      update.progress = BarValue(p);
    } else if (s == "install") {
      // Install messages leave progress unset, so Apply keeps the bar at its last download value.
      std::int32_t i = message.at("progress").get<std::int32_t>();
      std::int32_t n = message.at("total").get<std::int32_t>();
      std::u16string_view name = ComponentDisplayName(message.at("component").get<std::int32_t>());
      update.kind = NotifyUpdate::Kind::kInstall;
      update.label = sysutil::Utf8ToWide(fmt::format("[{}/{}] 正在安装{}，请稍后...", i, n, sysutil::WideToUtf8(name)));
    } else if (s == "error") {
      update.kind = NotifyUpdate::Kind::kError;
      update.error_code = message.at("error_code").get<std::int32_t>();
      // An unknown code leaves an empty label.
      update.label = std::u16string(ErrorText(update.error_code));
    } else if (s == "complete") {
      update.kind = NotifyUpdate::Kind::kComplete;
    } else {
      return std::nullopt;
    }
    return update;
  } catch (const nlohmann::json::exception&) {
    // Never let a malformed message end the sending thread.
    return std::nullopt;
  }
}

void InstallMainWnd::OnNotify(nlohmann::json& message) {
  // Read here, on the sender's thread, into owned texts; the controls change only on the UI
  // thread, in the order each sender posted.
  std::optional<NotifyUpdate> update = ReadInstallMessage(message);
  if (!update) return;
  // The update is moved into the task, so the UI thread owns its texts. The message reference is
  // not kept past this call.
  PostTask([this, u = std::move(*update)] { Apply(u); });
}

void InstallMainWnd::Apply(const NotifyUpdate& update) {
  GlobalConfig& config = GlobalConfig::Instance();
  switch (update.kind) {
    case NotifyUpdate::Kind::kDownload:
    case NotifyUpdate::Kind::kInstall:
      // Only the fields that are present are applied.
      if (installing_precent_label != nullptr && update.label) installing_precent_label->SetText(*update.label);
      if (installing_progress != nullptr && update.progress) installing_progress->SetValue(*update.progress);
      break;
    case NotifyUpdate::Kind::kError:
      // Clearing report_complete stops the close and complete clicks from ending a complete-card
      // exposure later.
      report_complete = false;
      if (installing_precent_label != nullptr) {
        installing_precent_label->SetText(update.label.value_or(u""));
        installing_precent_label->SetTextColor(kErrorColor);
      }
      ReportError();
      break;
    case NotifyUpdate::Kind::kComplete:
      // A repeated complete message is ignored. From a state other than 2, the state becomes 3
      // without changing the cards.
      if (config.ui_state == 3) break;
      if (config.ui_state == 2) {
        SetShown(main_logo_card, true);
        SetShown(carousel_card_0, false);
        SetShown(carousel_card_1, false);
        SetShown(installing_card, false);
        SetShown(install_complete_card, true);
        ReportInstallingCardExposure(false);
        ReportCompleteCardExposure(true);
      }
      config.ui_state = 3;
      break;
  }
}
