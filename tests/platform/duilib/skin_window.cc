/*
 * Sets the kit up to read skins from the executable's ZIPRES/102 resource, then creates the
 * installer's main window and message box with one shared popup style, fills the box's texts and
 * switches the main window between page states. UseEmbeddedSkin must run before any Create, since
 * Create builds the window from its XML through the kit's resource settings. CreateMessageBox and
 * ShowMainPage look controls up by name, so they work only after Create has built the control
 * tree. ShowMainPage expects a window still in state 0, because it changes only what each state
 * differs in.
 */
#include "tests/platform/duilib/skin_window.h"

#include "platform/resource.h"

namespace korvane::testing {

bool UseEmbeddedSkin() {
  auto bytes = platform::FindResourceBytes(u"ZIPRES", 102);
  // Returning here, before any kit setting is touched, leaves the kit as it was when the resource
  // is absent.
  if (bytes.empty()) return false;
  using DuiLib::CPaintManagerUI;
  CPaintManagerUI::SetInstance(win::GetModuleHandleW(nullptr));
  CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath());
  CPaintManagerUI::SetResourceKind(DuiLib::ResourceKind::kZipInResource);
  CPaintManagerUI::SetResourceZip(bytes.data(), bytes.size());
  return true;
}

namespace {
// A popup with caption and system menu, shared by both windows; WS_VISIBLE is added only when the
// caller asks for it.
constexpr std::uint32_t kStyle = win::WS_POPUP | win::WS_CLIPSIBLINGS | win::WS_CLIPCHILDREN |
                                 win::WS_CAPTION | win::WS_SYSMENU;
}

void CreateMainWindow(SkinWindow& w, bool visible) {
  // The 664x480 size matches the skin's initial size; the window is centred right after creation.
  w.Create(nullptr, u"korvane_install", kStyle | (visible ? win::WS_VISIBLE : 0), 0,
           win::CW_USEDEFAULT, win::CW_USEDEFAULT, 664, 480);
  w.CenterWindow();
}

void CreateMessageBox(SkinWindow& w, win::HWND owner, std::u16string_view title,
                      std::u16string_view content, std::u16string_view confirm,
                      std::u16string_view cancel, bool visible) {
  // A zero size is passed because the skin supplies the box's 464x220.
  w.Create(owner, u"korvane_install_messagebox", kStyle | (visible ? win::WS_VISIBLE : 0),
           win::WS_EX_WINDOWEDGE, win::CW_USEDEFAULT, win::CW_USEDEFAULT, 0, 0);
  w.Find(u"title_label")->SetText(title);
  w.Find(u"content_label")->SetText(content);
  if (confirm.empty()) {
    w.Find(u"confirm_btn")->SetVisible(false);
  } else {
    w.Find(u"confirm_btn")->SetText(confirm);
  }
  if (cancel.empty()) {
    w.Find(u"cancel_btn")->SetVisible(false);
    // The pad 210 equals confirm's own pad 90 plus cancel's width 112 plus cancel's pad 8, which
    // puts confirm where cancel would have been.
    w.Find(u"confirm_btn")->SetPadding({210, 0, 0, 0});
  } else {
    w.Find(u"cancel_btn")->SetText(cancel);
  }
  w.CenterWindow();
}

void ShowMainPage(SkinWindow& w, int state) {
  auto show = [&](std::u16string_view name, bool on) { w.Find(name)->SetVisible(on); };
  // State 0 and any unlisted value keep the skin's defaults, and state 3 leaves the logo shown.
  switch (state) {
    case 1:
      // The height is 580, not the 596 maximum, because the custom card ends exactly at 580.
      w.ResizeClient(664, 580);
      w.Find(u"main_card")->SetBkImage(u"img/bkg_custom_install.png");
      w.Find(u"expand_btn")->SetBkImage(u"img/expand_up_btn.png");
      show(u"install_start_card", true);
      show(u"custom_install_card", true);
      break;
    case 2:
      show(u"main_logo_card", false);
      show(u"carousel_card_0", true);
      show(u"carousel_card_1", true);
      show(u"install_start_card", false);
      show(u"installing_card", true);
      break;
    case 3:
      show(u"install_start_card", false);
      show(u"install_complete_card", true);
      break;
    default:
      break;
  }
}

}  // namespace korvane::testing
