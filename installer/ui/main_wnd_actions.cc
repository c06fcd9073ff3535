// The main window's answers to the user's clicks.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <system_error>

#include "installer/global_config.h"
#include "installer/install.h"
#include "installer/install_worker.h"
#include "installer/feedback_page.h"
#include "installer/product_env.h"
#include "installer/report_events.h"
#include "installer/sysutil/shell.h"
#include "installer/sysutil/system.h"
#include "installer/ui/install_main_wnd.h"
#include "installer/ui/tiny_message_box.h"
#include "installer/url_encode.h"
#include "platform/file.h"

namespace {

// When the terms are accepted, the install button uses the normal and hover images. Otherwise all
// three of its states use the disabled image (see OnClickOptionAuthorize).
constexpr std::u16string_view kImgNormal = u"img/main_btn_normal.png";
constexpr std::u16string_view kImgHover = u"img/main_btn_hover.png";
constexpr std::u16string_view kImgDisable = u"img/main_btn_disable.png";

// The maker's terms-of-service and privacy pages.
constexpr char16_t kAgreementUrl[] =
    u"https://rule.mirovex.com/rule/preview/a6cee666-4bff-4b62-b79e-6a0fd5814740";
constexpr char16_t kPolicyUrl[] =
    u"https://privacy.mirovex.com/document/preview/5a9d7d83b67d4e8eaced5eb5f7f05f6c";

// Maps ui_state to the card name used in reports. State 2 gives the installing card and 3 the
// complete card. Every other value, including 0 and 1, gives the start card.
std::string_view CardOfState(std::int32_t state) {
  if (state == 2) return "installing_card";
  if (state == 3) return "install_complete_card";
  return "install_start_card";
}

// Windows' system time: 100-ns ticks since 1601-01-01.
std::int64_t SystemTimeTicks() {
  // This constant is the number of 100-ns ticks between 1601-01-01 and 1970-01-01. At Unix time 0
  // the function returns exactly this value, and each later second adds 10,000,000.
  constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;
  auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  return kUnixEpochTicks + std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count() / 100;
}

// The option's new state: the kit sends "click" before it flips the option.
bool NewState(const DuiLib::COptionUI* option) { return option != nullptr && !option->IsSelected(); }

// Unlike NewState, this reads the option's current state. It is used when a click on the install
// button, not on the option, needs the settled value.
bool Selected(const DuiLib::COptionUI* option) { return option != nullptr && option->IsSelected(); }

}  // namespace

// An empty app id gives empty parameters, so the store starts without a link. Example: app id "a
// b" with channel 7 becomes the quoted link ending in pkgname=a%20b&channelId=7.
std::u16string AppStoreParameters(const std::string& app_id, std::uint32_t channel_id) {
  if (app_id.empty()) return std::u16string();
  // The app id comes from the stamped trailer: encoded, it can neither close the quotes nor
  // add an argument or a query field.
  std::string link = fmt::format("\"korvane://client/launchWithPkgName?pkgname={}&channelId={}\"",
                                 PercentEncode(app_id), channel_id);
  return sysutil::Utf8ToWide(link);
}

void InstallMainWnd::Notify(DuiLib::TNotifyUI& msg) {
  GlobalConfig& config = GlobalConfig::Instance();
  // Only timer id 1 advances the carousel, passing the next index. Other timer ids are ignored.
  if (msg.sType == u"timer") {
    if (msg.wParam == 1) SelectCarouselPage(carousel_index + 1);
    return;
  }
  // A null sender has to be ruled out here, because control pointers that were never bound are
  // null and would otherwise match it.
  if (msg.sType != u"click" || msg.pSender == nullptr) return;
  DuiLib::CControlUI* sender = msg.pSender;

  if (sender == close_btn) {
    ReportClick(CardOfState(config.ui_state), "close_btn");
    // The window closes only on confirm. When the complete page is showing and report_complete
    // still holds, its exposure is ended first. An error clears report_complete.
    if (ConfirmQuit(CardOfState(config.ui_state))) {
      if (config.ui_state == 3 && report_complete) ReportStateExposure(false, 3);
      Close(1);
    }
  } else if (sender == mini_btn) {
    ReportClick(CardOfState(config.ui_state), "mini_btn");
    SendMessage(win::WM_SYSCOMMAND, win::SC_MINIMIZE);
  } else if (sender == install_btn) {
    OnClickButtonInstall();
  } else if (sender == agreement_label) {
    OnClickButtonAgreement();
  } else if (sender == policy_label) {
    OnClickButtonPolicy();
  } else if (sender == expand_btn || sender == expand_label) {
    ReportClick("install_start_card", "expand_btn");
    // Toggles between states 0 and 1. Any state other than 0 goes to 0.
    SwitchState(config.ui_state, config.ui_state == 0 ? 1 : 0);
  } else if (sender == browse_btn) {
    OnClickButtonBrowse();
  } else if (sender == complete_btn) {
    ReportClick("install_complete_card", "complete_btn");
    if (config.ui_state == 3 && report_complete) ReportStateExposure(false, 3);
    // The store is launched before the window closes, and it is launched regardless of what the
    // launch returns.
    LaunchAppStore();
    Close(1);
  } else if (sender == authorize_option) {
    OnClickOptionAuthorize();
  } else if (auto dot = std::find(std::begin(carousel_btn), std::end(carousel_btn), sender);
             dot != std::end(carousel_btn)) {
    // A carousel dot's page index is its position in carousel_btn.
    SelectCarouselPage(static_cast<std::uint32_t>(dot - std::begin(carousel_btn)));
  } else if (sender == start_menu_option) {
    OnClickOptionStartMenu();
  } else if (sender == desktop_link_option) {
    OnClickOptionDesktopLink();
  } else if (sender == auto_start_option) {
    OnClickOptionAutoStart();
  } else if (sender == feedback_icon || sender == feedback_label) {
    OnClickButtonFeedback();
  }
}

void InstallMainWnd::OnClickOptionAuthorize() {
  // The click arrives before the option flips, so the accepted state is the inverse of the current
  // selection.
  bool accepted = NewState(authorize_option);
  GlobalConfig::Instance().terms_accepted = accepted;
  if (install_btn != nullptr) {
    install_btn->SetEnabled(accepted);
    install_btn->SetNormalImage(accepted ? kImgNormal : kImgDisable);
    install_btn->SetHotImage(accepted ? kImgHover : kImgDisable);
    install_btn->SetPushedImage(accepted ? kImgHover : kImgDisable);
    // The colors are ARGB: opaque white when enabled, gray when disabled.
    install_btn->SetTextColor(accepted ? 0xFFFFFFFF : 0xFFA9A9A9);
  }
  ReportClick("install_start_card", "authorize_option", {{"setup", accepted ? "enable" : "disable"}});
}

void InstallMainWnd::OnClickOptionStartMenu() {
  bool enabled = NewState(start_menu_option);
  GlobalConfig::Instance().create_start_menu_link = enabled;
  ReportClick("custom_install_card", "start_menu_option", {{"setup", enabled ? "enable" : "disable"}});
}

void InstallMainWnd::OnClickOptionDesktopLink() {
  bool enabled = NewState(desktop_link_option);
  GlobalConfig::Instance().create_desktop_link = enabled;
  ReportClick("custom_install_card", "desktop_link_option", {{"setup", enabled ? "enable" : "disable"}});
}

void InstallMainWnd::OnClickOptionAutoStart() {
  bool enabled = NewState(auto_start_option);
  GlobalConfig::Instance().auto_start = enabled;
  ReportClick("custom_install_card", "auto_start_option", {{"setup", enabled ? "enable" : "disable"}});
}

void InstallMainWnd::OnClickButtonInstall() {
  // A run that still works is never replaced or started twice.
  if (InstallWorkerRunning()) return;
  GlobalConfig& config = GlobalConfig::Instance();
  ReportClick("install_start_card", "install_btn");
  // The start time is stored so that ConfirmQuit can report how many seconds an interrupted
  // install ran.
  install_start_ticks = SystemTimeTicks();
  SwitchState(config.ui_state, 2);
  // The install folder is read from the edit at click time, so a path the user typed counts. If
  // the edit is not bound, the configured folder stays as it was.
  if (install_path_edit != nullptr) config.install_dir = install_path_edit->GetText();
  // The options are read from the controls rather than taken from what the click handlers stored,
  // because the controls have settled by now.
  config.create_desktop_link = Selected(desktop_link_option);
  config.create_start_menu_link = Selected(start_menu_option);
  config.auto_start = Selected(auto_start_option);
  // The run is kept in the member so it outlives this call, and the same object is shared with the
  // worker.
  install = std::make_shared<Install>(*this);
  StartInstallWorker(install);
}

void InstallMainWnd::OnClickButtonBrowse() {
  char16_t display_name[win::MAX_PATH] = {};
  win::BROWSEINFOW info;
  info.hwndOwner = GetHWND();
  info.pszDisplayName = display_name;
  info.lpszTitle = u"";
  info.ulFlags = win::BIF_RETURNONLYFSDIRS | win::BIF_DONTGOBELOWDOMAIN | win::BIF_NEWDIALOGSTYLE;
  win::PIDLIST_ABSOLUTE item = win::SHBrowseForFolderW(&info);
  // A null item means the user cancelled the dialog.
  if (item == nullptr) return;
  char16_t buffer[win::MAX_PATH] = {};
  bool have_path = win::SHGetPathFromIDListW(item, buffer) != 0;
  // The item is freed with the shell's allocator whether or not a path came out of it.
  win::CoTaskMemFree(item);
  if (!have_path) return;
  std::u16string chosen(buffer);
  if (chosen.empty()) return;

  // If the chosen path names an existing file, the choice is dropped. A missing folder is created.
  // If creation fails, the edit keeps its old text.
  if (!winfs::is_directory(chosen)) {
    if (winfs::exists(chosen)) return;
    std::error_code ec;
    if (!winfs::create_directories(chosen, ec)) return;
  }
  std::u16string path = chosen;
  // A separator is added only when missing. "D:\" stays as it is, and "D:\Apps" becomes "D:\Apps\"
  // before the fixed folder name is appended.
  if (path.back() != u'\\') path += u'\\';
  path += u"Korvane";
  if (install_path_edit != nullptr) install_path_edit->SetText(path);

  GlobalConfig& config = GlobalConfig::Instance();
  char16_t ssd = config.ssd_drive;
  std::vector<char16_t> ssds = config.ssd_drives;
  char16_t drive = chosen[0];
  // An ssd_drive of 0 means no drive is known, so no advice is shown. Otherwise the advice appears
  // only when the chosen drive letter is neither that drive nor in the list. Example: ssd 'C' with
  // list {'C','E'} and "D:\x" gives a box naming D and C.
  if (ssd != 0 && drive != ssd && std::find(ssds.begin(), ssds.end(), drive) == ssds.end()) {
    std::string advice = fmt::format(
        "该目录位于机械硬盘{}盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘{}盘，以获得更流畅的体验",
        sysutil::WideToUtf8(std::u16string(1, drive)), sysutil::WideToUtf8(std::u16string(1, ssd)));
    TinyMessageBox::Show(GetHWND(), u"安装建议", sysutil::Utf8ToWide(advice), u"确定", u"");
  }
}

void InstallMainWnd::OnClickButtonAgreement() {
  ReportClick("install_start_card", "terms_label");
  sysutil::ShellOpenForUser(kAgreementUrl, u"", u"");
}

void InstallMainWnd::OnClickButtonPolicy() {
  // This uses the same control name as the agreement link, so reports cannot tell the two clicks
  // apart.
  ReportClick("install_start_card", "terms_label");
  sysutil::ShellOpenForUser(kPolicyUrl, u"", u"");
}

// Ends the quit card's exposure around the modal box. Box results map as -1 cancel, 0 close and 1
// confirm, and only confirm returns true.
bool InstallMainWnd::ConfirmQuit(std::string_view source_card) {
  constexpr std::string_view kQuitCard = "quit_install_card";
  GlobalConfig& config = GlobalConfig::Instance();
  ReportQuitCardExposure(true, source_card);
  int r = TinyMessageBox::Show(GetHWND(), u"退出安装", u"确定要退出安装MirovexZelbo程序吗？", u"退出", u"取消");
  if (r == -1) {
    ReportQuitClick(kQuitCard, "cancel_btn", source_card);
  } else if (r == 0) {
    ReportQuitClick(kQuitCard, "close_btn", source_card);
  } else if (r == 1) {
    if (config.ui_state == 2) {
      // A tick difference of 250,000,000 gives 25 seconds. Integer division drops the fraction.
      std::int64_t seconds = (SystemTimeTicks() - install_start_ticks) / 10'000'000;
      ReportQuitConfirmClick(kQuitCard, "confirm_btn", source_card, config.error_code, seconds);
    } else {
      ReportQuitClick(kQuitCard, "confirm_btn", source_card);
    }
  }
  ReportQuitCardExposure(false, source_card);
  return r > 0;
}

void InstallMainWnd::OnClickButtonFeedback() { OpenFeedbackPage(); }

void InstallMainWnd::LaunchAppStore() {
  GlobalConfig& config = GlobalConfig::Instance();
  // The path is the product's binary folder plus the store executable. The parameters are empty
  // when there is no app id.
  std::u16string exe = ProductEnv::Instance().BinDir(1) + u"\\" + u"KorvaneStore.exe";
  sysutil::ShellOpenForUser(exe, AppStoreParameters(config.app_id, config.channel_id), u"");
}
