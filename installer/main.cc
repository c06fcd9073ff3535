// The installer's entry point: start-up, the main window, shutdown.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <variant>

#include "installer/boot.h"
#include "installer/install_worker.h"
#include "installer/ui/install_main_wnd.h"
#include "platform/elevation.h"
#include "platform/resource.h"
#include "platform/tls_library.h"

namespace {

// Only for a person at a shell; the installer itself takes no other argument than
// --force-install, which boot reads from the command line.
const char kHelp[] =
    "usage: korvane_install [--force-install]\n"
    "  --force-install  skip the machine check before installing\n"
    "The machine folder is $KORVANE_MACHINE, or ${XDG_DATA_HOME:-$HOME/.local/share}/korvane/machine\n"
    "when it is unset. The log is appended to %TEMP%\\Korvane\\korvane_install.log of the machine:\n"
    "by default <machine folder>/drives/C/Users/korvane/AppData/Local/Temp/Korvane/korvane_install.log.\n"
    "Exit status: 0 after the window closed; 3 when another korvane_install is running on the\n"
    "machine (or its mutex cannot be taken), 4 when the machine has no usable temporary folder\n"
    "and 6 when, running as root, the machine folder or a folder above it is not root's or\n"
    "others may write it (all change nothing and say why on stderr); 2 for a malformed machine\n"
    "description; 1 when the display goes away; 5 when the environment sets variables of the\n"
    "dynamic loader (LD_...) and there is no /proc to start again without them (one line on\n"
    "stderr, nothing else runs).\n";

}  // namespace

int main(int argc, char** argv) {
  // The environment holds only what the installer keeps: it was cut before any library's
  // constructor ran (platform/environment_cut.h). OpenSSL starts now, before anything can
  // start it with a configuration that names a module (platform/tls_library.h).
  platform::InitTlsLibrary();
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  // The installer mutex is held from here until the process ends.
  std::variant<ScopedHandle, boot::Refusal> admitted = boot::Admit();
  if (const boot::Refusal* refusal = std::get_if<boot::Refusal>(&admitted)) {
    std::fprintf(stderr, "korvane_install: %s\n", refusal->reason.c_str());
    return refusal->exit_status;
  }
  // Running as root, the libraries' home is root's own and the display's files are used only
  // as the user who started the installer may use them; before anything reads HOME or opens
  // the display (platform/elevation.h).
  platform::SettleElevatedEnvironment();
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
