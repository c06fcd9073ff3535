// Shows the skin's windows with the kit, for people and for the display tests.
//
//   korvane_skin_preview [--state N] [--box] [--screenshot FILE]
//
// --state: the main window's page state (0 start, 1 custom card open, 2 installing,
// 3 completed). --box: the quit message box over it. --screenshot: save the window (the
// box with --box) as PNG and exit instead of running. Otherwise the main window runs
// modally: its close button asks in the message box, "退出" ends with exit code 1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/duilib/test_interface.h"
#include "platform/machine.h"
#include "tests/platform/duilib/skin_window.h"

using korvane::testing::SkinWindow;

namespace {

constexpr char16_t kQuitTitle[] = u"退出安装";
constexpr char16_t kQuitText[] = u"确定要退出安装MirovexZelbo程序吗？";

int AskQuit(win::HWND owner) {
  SkinWindow box(u"korvane_install_messagebox", u"korvan_install_messagebox.xml");
  box.on_notify = [](SkinWindow& w, DuiLib::TNotifyUI& msg) {
    if (msg.sType != u"click") return;
    if (msg.pSender->GetName() == u"close_btn") w.Close(0);
    if (msg.pSender->GetName() == u"confirm_btn") w.Close(1);
    if (msg.pSender->GetName() == u"cancel_btn") w.Close(static_cast<win::UINT>(-1));
  };
  korvane::testing::CreateMessageBox(box, owner, kQuitTitle, kQuitText, u"退出", u"取消", true);
  return static_cast<int>(box.ShowModal());
}

}  // namespace

int main(int argc, char** argv) {
  int state = 0;
  bool with_box = false;
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--state" && i + 1 < argc) {
      state = std::atoi(argv[++i]);
    } else if (arg == "--box") {
      with_box = true;
    } else if (arg == "--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--state N] [--box] [--screenshot FILE]\n", argv[0]);
      return 2;
    }
  }
  // The machine's description is read and checked before the window kit starts anything:
  // a malformed one ends the preview with exit status 2.
  platform::Machine::Get();
  if (!korvane::testing::UseEmbeddedSkin()) {
    std::fprintf(stderr, "no skin resource\n");
    return 2;
  }
  SkinWindow main_wnd(u"korvane_install", u"korvan_install_ui.xml");
  main_wnd.on_notify = [](SkinWindow& w, DuiLib::TNotifyUI& msg) {
    if (msg.sType != u"click") return;
    if (msg.pSender->GetName() == u"mini_btn") w.SendMessage(win::WM_SYSCOMMAND, win::SC_MINIMIZE);
    if (msg.pSender->GetName() == u"close_btn" && AskQuit(w.GetHWND()) == 1) w.Close(1);
  };
  korvane::testing::CreateMainWindow(main_wnd, screenshot.empty());
  korvane::testing::ShowMainPage(main_wnd, state);
  if (!screenshot.empty()) {
    if (with_box) {
      SkinWindow box(u"korvane_install_messagebox", u"korvan_install_messagebox.xml");
      korvane::testing::CreateMessageBox(box, main_wnd.GetHWND(), kQuitTitle, kQuitText, u"退出", u"取消");
      return DuiLib::testing::SavePng(box.GetHWND(), screenshot) ? 0 : 1;
    }
    return DuiLib::testing::SavePng(main_wnd.GetHWND(), screenshot) ? 0 : 1;
  }
  return static_cast<int>(main_wnd.ShowModal());
}
