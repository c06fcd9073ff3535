// File: tests/platform/duilib/x_screen.h
//
// What an X display shows, for the display tests: where a top-level window of a given
// name is mapped, the screen's pixels, and the pointer. Keeps Xlib's macros out of the tests.
#pragma once

#include <optional>

#include "platform/duilib/internal/surface.h"
#include "platform/duilib/win_window.h"

namespace korvane::testing {

class XScreen {
 public:
  explicit XScreen(const char* display = nullptr);  // nullptr: $DISPLAY
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool connected() const { return display_ != nullptr; }
  // The screen rectangle of the mapped top-level window with that name, if any.
  std::optional<win::RECT> MappedWindow(const char* name);
  // Where the pointer is on the screen.
  std::optional<win::POINT> Pointer();
  // Moves the pointer there as a user's move does (the windows it crosses see the motion);
  // it is there when this returns. Nothing happens when it already is.
  void MovePointer(win::POINT to);
  // The screen's pixels in the rectangle, opaque.
  DuiLib::internal::Surface Grab(const win::RECT& rect);

 private:
  void* display_ = nullptr;
};

}  // namespace korvane::testing
