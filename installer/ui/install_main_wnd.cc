// The window's resources, creation, page switching and carousel.
#include "installer/ui/install_main_wnd.h"

#include <fmt/format.h>

#include "installer/global_config.h"
#include "installer/install.h"
#include "installer/logger.h"
#include "installer/product_env.h"
#include "installer/report_events.h"
#include "installer/seven_zip_dll.h"
#include "installer/sysutil/system.h"
#include "installer/ui/machine_check.h"
#include "platform/resource.h"

namespace {

// Only declared, so Bind with a type that has no specialization below does not compile. Each
// specialization gives the class name the control reports, which Bind compares.
template <typename T>
constexpr std::u16string_view KindOf();
template <>
constexpr std::u16string_view KindOf<DuiLib::CVerticalLayoutUI>() { return u"VerticalLayout"; }
template <>
constexpr std::u16string_view KindOf<DuiLib::CHorizontalLayoutUI>() { return u"HorizontalLayout"; }
template <>
constexpr std::u16string_view KindOf<DuiLib::CButtonUI>() { return u"Button"; }
template <>
constexpr std::u16string_view KindOf<DuiLib::COptionUI>() { return u"Option"; }
template <>
constexpr std::u16string_view KindOf<DuiLib::CLabelUI>() { return u"Label"; }
template <>
constexpr std::u16string_view KindOf<DuiLib::CEditUI>() { return u"Edit"; }
template <>
constexpr std::u16string_view KindOf<DuiLib::CProgressUI>() { return u"Progress"; }

// Timer id and period for moving the carousel on every 5 seconds while the installing page shows.
constexpr win::UINT kCarouselTimer = 1;
constexpr win::UINT kCarouselMs = 5000;

// A bound control can be null when the skin lacks it or gives another kind, so these helpers then
// do nothing.
void Show(DuiLib::CControlUI* control, bool visible) {
  if (control != nullptr) control->SetVisible(visible);
}

void SetBk(DuiLib::CControlUI* control, std::u16string_view image) {
  if (control != nullptr) control->SetBkImage(image);
}

}  // namespace

InstallMainWnd& InstallMainWnd::Instance() {
  // The window is allocated once and never deleted, so it outlives every caller, including the
  // threads that call OnNotify.
  static InstallMainWnd* wnd = new InstallMainWnd();
  return *wnd;
}

InstallMainWnd::InstallMainWnd() = default;

// The run, if any, is shared with its worker, which keeps it alive until it ends.
InstallMainWnd::~InstallMainWnd() = default;

template <typename T>
T* InstallMainWnd::Bind(std::u16string_view name) {
  // A name that is missing from the skin, or that belongs to another class, gives nullptr instead
  // of a wrong cast. Each later use checks for null.
  DuiLib::CControlUI* control = m_pm.FindControl(name);
  if (control == nullptr || control->GetClass() != KindOf<T>()) return nullptr;
  return static_cast<T*>(control);
}

void InstallMainWnd::InitResource() {
  using DuiLib::CPaintManagerUI;
  // The resource path is set to the executable's folder, and the skin is read from a zip resource
  // inside the executable.
  CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath());
  CPaintManagerUI::SetResourceKind(DuiLib::ResourceKind::kZipInResource);
  win::HMODULE module = win::GetModuleHandleW(nullptr);
  win::HRSRC resource = win::FindResourceW(module, 102, u"ZIPRES");
  // Each failed step returns early, so neither the skin zip is set nor the 7-Zip library written.
  if (resource == nullptr) return;
  win::HGLOBAL loaded = win::LoadResource(module, resource);
  if (loaded == nullptr) return;
  win::DWORD size = win::SizeofResource(module, resource);
  if (size == 0) return;
  // Locked resource memory belongs to the module and stays valid while the module is loaded, so
  // the pointer is passed without a copy.
  CPaintManagerUI::SetResourceZip(win::LockResource(loaded), size);
  // The library is written only after the skin zip is found, into the configured work folder.
  WriteSevenZipLibrary(GlobalConfig::Instance().work_dir);
}

void InstallMainWnd::BindControls() {
  main_card = Bind<DuiLib::CVerticalLayoutUI>(u"main_card");
  mini_btn = Bind<DuiLib::CButtonUI>(u"mini_btn");
  close_btn = Bind<DuiLib::CButtonUI>(u"close_btn");
  main_logo_card = Bind<DuiLib::CVerticalLayoutUI>(u"main_logo_card");
  carousel_card_0 = Bind<DuiLib::CVerticalLayoutUI>(u"carousel_card_0");
  carousel_card_1 = Bind<DuiLib::CHorizontalLayoutUI>(u"carousel_card_1");
  carousel_label = Bind<DuiLib::CLabelUI>(u"carousel_label");
  for (int i = 0; i < 4; ++i) {
    std::string name = fmt::format("carousel_{}_btn", i);
    // The names run from carousel_0_btn to carousel_3_btn. Widening each char one by one works
    // because the names are ASCII.
    carousel_btn[i] = Bind<DuiLib::CButtonUI>(std::u16string(name.begin(), name.end()));
  }
  install_start_card = Bind<DuiLib::CVerticalLayoutUI>(u"install_start_card");
  install_btn = Bind<DuiLib::CButtonUI>(u"install_btn");
  authorize_option = Bind<DuiLib::COptionUI>(u"authorize_option");
  agreement_label = Bind<DuiLib::CButtonUI>(u"agreement_label");
  policy_label = Bind<DuiLib::CButtonUI>(u"policy_label");
  expand_btn = Bind<DuiLib::CButtonUI>(u"expand_btn");
  expand_label = Bind<DuiLib::CButtonUI>(u"expand_label");
  custom_install_card = Bind<DuiLib::CVerticalLayoutUI>(u"custom_install_card");
  install_path_edit = Bind<DuiLib::CEditUI>(u"install_path_edit");
  // The path field starts with the configured install folder.
  if (install_path_edit != nullptr) install_path_edit->SetText(GlobalConfig::Instance().install_dir.get());
  browse_btn = Bind<DuiLib::CButtonUI>(u"browse_btn");
  start_menu_option = Bind<DuiLib::COptionUI>(u"start_menu_option");
  desktop_link_option = Bind<DuiLib::COptionUI>(u"desktop_link_option");
  auto_start_option = Bind<DuiLib::COptionUI>(u"auto_start_option");
  installing_card = Bind<DuiLib::CVerticalLayoutUI>(u"installing_card");
  installing_precent_label = Bind<DuiLib::CLabelUI>(u"installing_precent_label");
  installing_progress = Bind<DuiLib::CProgressUI>(u"installing_progress");
  feedback_icon = Bind<DuiLib::CButtonUI>(u"feedback_icon");
  feedback_label = Bind<DuiLib::CButtonUI>(u"feedback_label");
  install_complete_card = Bind<DuiLib::CVerticalLayoutUI>(u"install_complete_card");
  complete_btn = Bind<DuiLib::CButtonUI>(u"complete_btn");
}

void InstallMainWnd::InitWindow() {
  GlobalConfig& config = GlobalConfig::Instance();
  // The check blocks this thread before the window shows, for as long as the HTTP client's
  // time-outs allow; a refused machine closes the window once its loop runs.
  if (!config.force_install && !InstallFilter()) Close(1);

  BindControls();

  const ProductEnv& env = ProductEnv::Instance();
  // When all three product types are installed, the start page is skipped and the window opens on
  // the completed page (state 3).
  bool all_installed = env.IsInstalled(2) && env.IsInstalled(3) && env.IsInstalled(1);
  if (all_installed) {
    config.ui_state = 3;
    Logger::Instance().Log("korvane already install", "InstallMainWnd::InitWindow");
    Show(install_start_card, false);
    Show(custom_install_card, false);
    Show(install_complete_card, true);
    ReportCompleteCardExposure(true);
  } else {
    config.ui_state = 0;
    Show(install_start_card, true);
    Show(custom_install_card, false);
    ReportStartCardExposure(true);
  }
}

// Only five transitions change controls: 0 to 1, 1 to 0, 0 to 2, 1 to 2 and 2 to 3. Any other
// pair, for example 3 to 0, leaves the screen as it is but still records the new state at the end.
void InstallMainWnd::SwitchState(std::int32_t from, std::int32_t to) {
  if (from == to) return;
  auto start_installing_page = [this] {
    Show(main_logo_card, false);
    Show(carousel_card_0, true);
    Show(carousel_card_1, true);
    Show(install_start_card, false);
  };
  if (from == 0 && to == 1) {
    // The custom card needs the taller 580-pixel client area; leaving it returns to 464.
    ResizeClient(664, 580);
    SetBk(main_card, u"img/bkg_custom_install.png");
    SetBk(expand_btn, u"img/expand_up_btn.png");
    Show(install_start_card, true);
    Show(custom_install_card, true);
    ReportCustomCardExposure(true);
  } else if (from == 1 && to == 0) {
    ResizeClient(664, 464);
    SetBk(main_card, u"img/bkg_main.png");
    SetBk(expand_btn, u"img/expand_down_btn.png");
    Show(install_start_card, true);
    Show(custom_install_card, false);
    ReportCustomCardExposure(false);
  } else if (from == 0 && to == 2) {
    start_installing_page();
    Show(installing_card, true);
    // The timer is attached to installing_card and is set only when that card was bound.
    if (installing_card != nullptr) m_pm.SetTimer(installing_card, kCarouselTimer, kCarouselMs);
    ReportStartCardExposure(false);
    ReportInstallingCardExposure(true);
  } else if (from == 1 && to == 2) {
    // Coming from the custom card also restores the main size and background, which the 0 to 2
    // path never changed.
    ResizeClient(664, 464);
    SetBk(main_card, u"img/bkg_main.png");
    start_installing_page();
    Show(custom_install_card, false);
    Show(installing_card, true);
    if (installing_card != nullptr) m_pm.SetTimer(installing_card, kCarouselTimer, kCarouselMs);
    ReportStartCardExposure(false);
    ReportCustomCardExposure(false);
    ReportInstallingCardExposure(true);
  } else if (from == 2 && to == 3) {
    Show(main_logo_card, true);
    Show(carousel_card_0, false);
    Show(carousel_card_1, false);
    Show(installing_card, false);
    Show(install_complete_card, true);
    ReportInstallingCardExposure(false);
    ReportCompleteCardExposure(true);
  }
  // The state is recorded for every pair with from different from to, whether or not any control
  // changed.
  GlobalConfig::Instance().ui_state = to;
}

void InstallMainWnd::SelectCarouselPage(std::uint32_t page) {
  // The old button goes back to disabled. Masking with 3 keeps the index inside the 4-entry array.
  SetBk(carousel_btn[carousel_index & 3], u"img/carousel_disable_btn.png");
  // Pages wrap modulo 4: page 5 selects button 1 and img/carousel_1.png.
  std::uint32_t i = page & 3;
  SetBk(carousel_btn[i], u"img/carousel_enable_btn.png");
  std::string image = fmt::format("img/carousel_{}.png", i);
  SetBk(carousel_label, std::u16string(image.begin(), image.end()));
  // The masked page is stored, so the next call disables the button that is lit now.
  carousel_index = i;
}
