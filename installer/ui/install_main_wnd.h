// File: installer/ui/install_main_wnd.h
//
// The installer's one window: the skin from the executable's ZIPRES/102 resource, four
// pages in one frame (ui_state 0 start, 1 start with the custom-install card, 2 installing
// with the carousel, 3 completed), the user's actions, and the install run's messages.
//
//   InstallMainWnd& wnd = InstallMainWnd::Instance();
//   wnd.InitResource();
//   wnd.Create(nullptr, u"korvane_install", kMainWindowStyle, 0, CW_USEDEFAULT, CW_USEDEFAULT,
//              664, 480);
//   wnd.CenterWindow();
//   wnd.ShowModal();
//
// Threads: everything runs on the UI thread except OnNotify, which the install worker and
// the downloader's progress task call; it copies what the message says and posts the
// changes to the UI thread, so no other thread ever touches a control.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "installer/install_notify.h"
#include "platform/duilib/duilib.h"

class Install;

// WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU.
inline constexpr std::uint32_t kMainWindowStyle = 0x96C80000;

// The name shown for a component type; types outside the table show entry 0 ("Other").
std::u16string_view ComponentDisplayName(std::int64_t type);
// The text shown for a run's error code; empty for a code without one.
std::u16string_view ErrorText(std::int32_t code);

// What one install message changes on the window, read on the sending thread.
struct NotifyUpdate {
  enum class Kind { kDownload, kInstall, kError, kComplete };
  Kind kind = Kind::kDownload;
  std::optional<std::u16string> label;  // the status line's new text
  std::optional<int> progress;          // the bar's new value
  std::int32_t error_code = 0;
};
// The update a message asks for; nullopt for a state that is not one of the four (or a
// message whose fields are not of their types).
std::optional<NotifyUpdate> ReadInstallMessage(const nlohmann::json& message);

// The app store's one argument: the quoted deep link with the app id percent-encoded, or
// empty when there is no app id.
std::u16string AppStoreParameters(const std::string& app_id, std::uint32_t channel_id);

class InstallMainWnd : public DuiLib::WindowImplBase, public IInstallNotify {
 public:
  // The process's window, created on first use and never destroyed.
  static InstallMainWnd& Instance();

  InstallMainWnd();
  ~InstallMainWnd() override;

  std::u16string_view GetWindowClassName() const override { return u"korvane_install"; }
  void InitResource() override;
  void InitWindow() override;
  std::u16string_view GetSkinFile() override { return u"korvan_install_ui.xml"; }
  void Notify(DuiLib::TNotifyUI& msg) override;

  void OnNotify(nlohmann::json& message) override;

  void SwitchState(std::int32_t from, std::int32_t to);
  void SelectCarouselPage(std::uint32_t page);

  void OnClickButtonInstall();
  // False when the user keeps the window (cancel or the box's close button).
  bool ConfirmQuit(std::string_view source_card);
  void LaunchAppStore();

 private:
  void BindControls();
  void Apply(const NotifyUpdate& update);
  void OnClickOptionAuthorize();
  void OnClickOptionStartMenu();
  void OnClickOptionDesktopLink();
  void OnClickOptionAutoStart();
  void OnClickButtonBrowse();
  void OnClickButtonAgreement();
  void OnClickButtonPolicy();
  void OnClickButtonFeedback();

  template <typename T>
  T* Bind(std::u16string_view name);

  bool report_complete = true;
  // Shared with the worker thread, so that replacing it never ends a run that still works.
  std::shared_ptr<Install> install;
  std::int64_t install_start_ticks = 0;

  DuiLib::CVerticalLayoutUI* main_card = nullptr;
  DuiLib::CButtonUI* mini_btn = nullptr;
  DuiLib::CButtonUI* close_btn = nullptr;
  DuiLib::CVerticalLayoutUI* main_logo_card = nullptr;
  DuiLib::CVerticalLayoutUI* carousel_card_0 = nullptr;
  DuiLib::CHorizontalLayoutUI* carousel_card_1 = nullptr;
  DuiLib::CLabelUI* carousel_label = nullptr;
  std::uint32_t carousel_index = 0;
  DuiLib::CButtonUI* carousel_btn[4] = {};
  DuiLib::CVerticalLayoutUI* install_start_card = nullptr;
  DuiLib::CButtonUI* install_btn = nullptr;
  DuiLib::COptionUI* authorize_option = nullptr;
  DuiLib::CButtonUI* agreement_label = nullptr;
  DuiLib::CButtonUI* policy_label = nullptr;
  DuiLib::CButtonUI* expand_btn = nullptr;
  DuiLib::CButtonUI* expand_label = nullptr;
  DuiLib::CVerticalLayoutUI* custom_install_card = nullptr;
  DuiLib::CEditUI* install_path_edit = nullptr;
  DuiLib::CButtonUI* browse_btn = nullptr;
  DuiLib::COptionUI* start_menu_option = nullptr;
  DuiLib::COptionUI* desktop_link_option = nullptr;
  DuiLib::COptionUI* auto_start_option = nullptr;
  DuiLib::CVerticalLayoutUI* installing_card = nullptr;
  DuiLib::CLabelUI* installing_precent_label = nullptr;
  DuiLib::CProgressUI* installing_progress = nullptr;
  DuiLib::CButtonUI* feedback_icon = nullptr;
  DuiLib::CButtonUI* feedback_label = nullptr;
  DuiLib::CVerticalLayoutUI* install_complete_card = nullptr;
  DuiLib::CButtonUI* complete_btn = nullptr;
};
