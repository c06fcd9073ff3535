// File: platform/duilib/internal/window_shape.h
//
// The outline of a window on the screen. A transparent skin draws rounded panels with
// transparent margins; the pixels it covers at least half (kShapeCutoff) belong to the
// window, the others are cut out, so that what lies beneath shows through them and takes
// the clicks there, as under a layered window. The cut is binary: a kept pixel is shown
// opaque (the host composes its partial cover over its backdrop), a cut one not at all.
//
// The outline is the X Shape extension's bounding region of the window SDL made: it needs
// no compositor. Windows that cannot be shaped (SDL's offscreen driver, another video
// driver, a server without the extension) have no outline and show every pixel.
//
// Thread-safety: UI thread only, like the SDL window it shapes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/duilib/internal/surface.h"
#include "platform/duilib/win_window.h"

struct SDL_Window;

namespace DuiLib::internal {

// The least alpha of a pixel that stays in the window.
inline constexpr std::uint8_t kShapeCutoff = 128;

// The pixels of the drawing with alpha >= kShapeCutoff as rectangles, top to bottom and left
// to right, bands of equal rows merged (the X Shape extension's y-x banded order). Empty when
// nothing is covered.
std::vector<win::RECT> CoveredRects(const Surface& drawn);

class WindowShape {
 public:
  // The outline of window, or nullptr when it cannot be shaped.
  static std::unique_ptr<WindowShape> For(SDL_Window* window);
  ~WindowShape();
  WindowShape(const WindowShape&) = delete;
  WindowShape& operator=(const WindowShape&) = delete;

  // Cuts the window to what it draws now; sends nothing when the outline is the same as
  // the last one sent.
  void Update(const Surface& drawn);

 private:
  WindowShape(void* display, unsigned long window) : display_(display), window_(window) {}

  void* display_;
  unsigned long window_;
  bool sent_ = false;
  std::vector<win::RECT> rects_;
};

}  // namespace DuiLib::internal
