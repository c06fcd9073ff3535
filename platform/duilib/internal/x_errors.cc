#include "platform/duilib/internal/x_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <mutex>

namespace DuiLib::internal {
namespace {

XErrorHandler g_previous = nullptr;

int OnXError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return g_previous != nullptr ? g_previous(display, error) : 0;
}

int OnDisplayLost(Display*) {
  // Only async-signal-safe calls: this may run deep inside any X call, on any thread.
  static const char kLine[] = "window kit: the display is gone; ending\n";
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, kLine, sizeof kLine - 1);
  std::_Exit(1);
}

}  // namespace

void InstallXErrorHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_previous = XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnDisplayLost);
    // A write to a display that went away raises SIGPIPE, which would end the program
    // silently before Xlib sees the broken connection and calls the handler above.
    std::signal(SIGPIPE, SIG_IGN);
  });
}

}  // namespace DuiLib::internal
