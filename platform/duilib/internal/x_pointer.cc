#include "platform/duilib/internal/x_pointer.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace DuiLib::internal {

void ReportRestingPointer(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11 ||
      info.info.x11.display == nullptr)
    return;
  Display* display = info.info.x11.display;
  ::Window root = 0, child = 0;
  int root_x = 0, root_y = 0, x = 0, y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(display, info.info.x11.window, &root, &child, &root_x, &root_y, &x, &y, &mask)) return;
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  XWarpPointer(display, None, root, 0, 0, 0, 0, root_x, root_y);
  XFlush(display);
}

}  // namespace DuiLib::internal
