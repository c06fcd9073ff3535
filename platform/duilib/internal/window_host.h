// File: platform/duilib/internal/window_host.h
//
// The kit's part of one window: its handle, its place on the screen, its state (shown,
// enabled, minimised), the surface it is drawn into, and the SDL window that shows that
// surface when there is video. Input from SDL (or synthesised by the test interface, which
// goes through the same SDL queue) arrives in OnEvent: mouse input goes to the paint
// manager, except a press on the caption area, which drags the window.
//
// A disabled window (the owner of a running modal loop) ignores input.
//
// On a display, a transparent skin's uncovered pixels are cut out of the screen window
// (internal/window_shape.h), so what lies beneath shows through them.
//
// Showing and hiding (as the window closes) are reported to the machine's UI trace
// (internal/ui_trace.h).
//
// On an X display a move is done when the server reports it (internal/x_pointer.h): then a
// pointer resting in the window is reported again, and until then the trace leaves the window
// out (placing()).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/duilib/internal/sdl_owners.h"
#include "platform/duilib/internal/surface.h"
#include "platform/duilib/internal/window_shape.h"
#include "platform/duilib/internal/x_pointer.h"
#include "platform/duilib/win_window.h"

namespace DuiLib {
class CPaintManagerUI;
class WindowImplBase;
}  // namespace DuiLib

namespace DuiLib::internal {

class WindowHost {
 public:
  WindowHost(WindowImplBase& window, CPaintManagerUI& paint_manager, win::HWND owner);
  ~WindowHost();
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  win::HWND hwnd() const { return hwnd_; }
  win::HWND owner() const { return owner_; }
  std::uint32_t id() const { return id_; }
  WindowImplBase& window() { return window_; }
  CPaintManagerUI& paint_manager() { return pm_; }

  // Makes the screen window (hidden) at x, y with the given size.
  void Open(const std::string& title, int x, int y, int cx, int cy);

  win::RECT rect() const { return {x_, y_, x_ + cx_, y_ + cy_}; }
  void Move(int x, int y);
  void Resize(int cx, int cy);
  void Show(bool show);
  bool visible() const { return visible_; }
  // Where the window last saw the pointer (client coordinates); none once it left.
  std::optional<win::POINT> pointer() const { return pointer_; }
  void Minimize();
  void Restore();
  bool minimized() const { return minimized_; }
  // A move the kit asked for that the X server has not yet reported done: the window is not
  // yet where rect() says on the screen, and a pointer resting in it not yet reported again.
  bool placing() const { return placing_; }
  void Enable(bool enable);
  bool enabled() const { return enabled_; }
  void Raise();
  // The work area of the screen the window is on; headless, the machine's screen
  // (machine.json "screen", platform/display.h).
  win::RECT WorkArea() const;

  void OnEvent(const SDL_Event& event);
  void RenderIfNeeded();
  // Draws now (whatever changed) and returns the surface.
  const Surface& Render();
  // The surface as shown: drawn (and presented) first when something changed.
  const Surface& Current();

 private:
  win::POINT ScreenPoint(int local_x, int local_y) const;
  // The X server's word on where it placed the window.
  void OnPlaced(const XPlacement& placed);
  void Present();

  WindowImplBase& window_;
  CPaintManagerUI& pm_;
  win::HWND hwnd_;
  win::HWND owner_;
  std::uint32_t id_ = 0;
  SdlWindowPtr sdl_;
  std::unique_ptr<WindowShape> shape_;  // none where the window cannot be shaped
  Surface surface_;
  int x_ = 0, y_ = 0, cx_ = 0, cy_ = 0;
  bool visible_ = false;
  bool minimized_ = false;
  bool enabled_ = true;
  bool dragging_ = false;
  unsigned long x_window_ = 0;  // the X window, on an X display
  XPlacement placed_;           // as the server last reported it
  bool placing_ = false;
  std::optional<win::POINT> pointer_;
  win::POINT drag_anchor_;
  win::POINT drag_origin_;
};

}  // namespace DuiLib::internal
