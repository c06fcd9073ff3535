// The installer's entry point: start-up, the main window, shutdown.
#include <cstdlib>

#include "installer/boot.h"
#include "installer/install_worker.h"
#include "installer/ui/install_main_wnd.h"
#include "platform/resource.h"

int main() {
  boot::Initialize();

  DuiLib::CPaintManagerUI::SetInstance(win::GetModuleHandleW(nullptr));
  InstallMainWnd& wnd = InstallMainWnd::Instance();
  wnd.InitResource();
  wnd.Create(nullptr, u"korvane_install", kMainWindowStyle, 0, win::CW_USEDEFAULT, win::CW_USEDEFAULT, 664, 480);
  wnd.CenterWindow();
  wnd.ShowModal();

  boot::Uninitialize();
  // The window closed while the detached install worker still runs: end here, without the
  // runtime's clean-up of static objects that the worker may still be using.
  if (InstallWorkerRunning()) std::_Exit(0);
  return 0;
}
