#include "platform/duilib/internal/x_errors.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>

#include <mutex>

namespace DuiLib::detail {
namespace {

XErrorHandler g_previous = nullptr;

int OnXError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  return g_previous != nullptr ? g_previous(display, error) : 0;
}

}  // namespace

void TolerateSendsToClosedWindows() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous = XSetErrorHandler(OnXError); });
}

}  // namespace DuiLib::detail
