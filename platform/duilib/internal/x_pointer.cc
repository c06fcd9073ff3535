/*
 * Reaches beneath SDL to the X11 window it made. It enables raw system messages, reads
 * ConfigureNotify placements for one window, and has a resting pointer reported again. On a window
 * that is not on X11 each returns 0, false or none.
 */
#include "platform/duilib/internal/x_pointer.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <string_view>

namespace DuiLib::internal {
namespace {

Display* XDisplayOf(SDL_Window* window, ::Window* x_window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return nullptr;
  if (x_window != nullptr) *x_window = info.info.x11.window;
  return info.info.x11.display;
}

}  // namespace

void WatchXEvents() {
  const char* driver = SDL_GetCurrentVideoDriver();
  // Only the x11 driver turns these messages on; elsewhere they stay off.
  if (driver != nullptr && std::string_view(driver) == "x11") SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

unsigned long XWindowOf(SDL_Window* window) {
  ::Window x_window = 0;
  return XDisplayOf(window, &x_window) != nullptr ? x_window : 0;
}

std::optional<XPlacement> PlacementOf(const SDL_Event& event, unsigned long x_window) {
  if (event.type != SDL_SYSWMEVENT || x_window == 0) return std::nullopt;
  const SDL_SysWMmsg* msg = event.syswm.msg;
  if (msg == nullptr || msg->subsystem != SDL_SYSWM_X11) return std::nullopt;
  const XEvent& x = msg->msg.x11.event;
  if (x.type != ConfigureNotify || x.xconfigure.window != x_window) return std::nullopt;
  // A synthetic ConfigureNotify (send_event set) is a window manager's answer giving the place it
  // chose.
  return XPlacement{x.xconfigure.x, x.xconfigure.y, x.xconfigure.send_event != False};
}

bool ReportRestingPointer(SDL_Window* window) {
  ::Window x_window = 0;
  Display* display = XDisplayOf(window, &x_window);
  if (display == nullptr) return false;
  ::Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display, x_window, &root, &child, &root_x, &root_y, &x, &y, &mask)) return false;
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  // A pointer outside the window's client area is not reported again.
  if (x < 0 || y < 0 || x >= width || y >= height) return false;
  // Places the pointer where it already rests, so the server reports it again.
  XWarpPointer(display, None, root, 0, 0, 0, 0, root_x, root_y);
  // Waits for the server, so the resulting events are queued before the loop reads the display
  // once more.
  XSync(display, False);
  return true;
}

}  // namespace DuiLib::internal
