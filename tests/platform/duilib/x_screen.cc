/*
 * Holds one Xlib display connection and uses it to find a viewable top-level window by its title,
 * to read and move the pointer on the root window, and to copy a screen rectangle into an opaque
 * Surface. The constructor stores whatever XOpenDisplay returns, and the destructor closes it only
 * when it is non-null. Coordinates throughout are root-window pixels, the same space in which
 * MappedWindow reports rectangles and from which Grab reads.
 */
#include "tests/platform/duilib/x_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace korvane::testing {
namespace {
// display_ is kept as void* and cast back to the Xlib type here.
Display* Dpy(void* d) { return static_cast<Display*>(d); }
}  // namespace

XScreen::XScreen(const char* display) : display_(XOpenDisplay(display)) {}

XScreen::~XScreen() {
  if (display_ != nullptr) XCloseDisplay(Dpy(display_));
}

std::optional<win::RECT> XScreen::MappedWindow(const char* name) {
  Display* d = Dpy(display_);
  ::Window root = DefaultRootWindow(d), root_return, parent, *children = nullptr;
  unsigned count = 0;
  std::optional<win::RECT> found;
  XQueryTree(d, root, &root_return, &parent, &children, &count);
  // Only direct children of the root are searched, and the loop stops at the first match.
  for (unsigned i = 0; i < count && !found; ++i) {
    char* title = nullptr;
    // Windows without a name are skipped.
    if (XFetchName(d, children[i], &title) == 0 || title == nullptr) continue;
    bool match = std::string(title) == name;
    // The title is freed before the remaining checks, so every path releases it.
    XFree(title);
    XWindowAttributes a;
    if (!match || XGetWindowAttributes(d, children[i], &a) == 0 || a.map_state != IsViewable) continue;
    int x = 0, y = 0;
    ::Window child;
    // Translating the child's (0,0) into root coordinates gives the window's screen origin.
    XTranslateCoordinates(d, children[i], root, 0, 0, &x, &y, &child);
    found = win::RECT{x, y, x + a.width, y + a.height};
  }
  if (children != nullptr) XFree(children);
  return found;
}

std::optional<win::POINT> XScreen::Pointer() {
  Display* d = Dpy(display_);
  ::Window root, child;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  // XQueryPointer returns False when the pointer is not on this screen, and then no position is
  // reported.
  if (XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask) == 0) return std::nullopt;
  return win::POINT{x, y};
}

void XScreen::MovePointer(win::POINT to) {
  // The warp is skipped when the pointer is already at the target.
  if (Pointer() == to) return;
  Display* d = Dpy(display_);
  XWarpPointer(d, None, DefaultRootWindow(d), 0, 0, 0, 0, to.x, to.y);
  // XSync waits for the server, so a following Pointer or Grab sees the new position.
  XSync(d, False);
}

DuiLib::internal::Surface XScreen::Grab(const win::RECT& r) {
  Display* d = Dpy(display_);
  // Pending requests are flushed first so the grabbed pixels include them.
  XSync(d, False);
  DuiLib::internal::Surface out(r.right - r.left, r.bottom - r.top);
  XImage* image = XGetImage(d, DefaultRootWindow(d), r.left, r.top, static_cast<unsigned>(out.width()),
                            static_cast<unsigned>(out.height()), AllPlanes, ZPixmap);
  // On failure the surface is returned at the requested size with none of its pixels filled from
  // the screen.
  if (image == nullptr) return out;
  for (int y = 0; y < out.height(); ++y)
    for (int x = 0; x < out.width(); ++x) {
      unsigned long p = XGetPixel(image, x, y);
      // Red, green and blue are taken from bits 16, 8 and 0 of the pixel value, and alpha is
      // always set to 255.
      out.at(x, y) = {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                      static_cast<std::uint8_t>(p), 255};
    }
  XDestroyImage(image);
  return out;
}

}  // namespace korvane::testing
