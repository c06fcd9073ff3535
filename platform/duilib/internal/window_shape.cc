/*
 * Turns a drawing's alpha into the X Shape bounding region of an SDL window. CoveredRuns finds
 * each row's covered runs, CoveredRects merges consecutive rows with identical runs into banded
 * rectangles, and WindowShape::Update sends them unless they equal the last set sent.
 */
#include "platform/duilib/internal/window_shape.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace DuiLib::internal {
namespace {

// The covered runs of one row, as [left, right) pairs.
std::vector<std::pair<int, int>> CoveredRuns(const Surface& drawn, int y) {
  std::vector<std::pair<int, int>> runs;
  // Alphas 0, 200, 200, 0, 255 give the runs [1, 3) and [4, 5).
  for (int x = 0; x < drawn.width();) {
    if (drawn.at(x, y).a < kShapeCutoff) {
      ++x;
      continue;
    }
    int left = x;
    while (x < drawn.width() && drawn.at(x, y).a >= kShapeCutoff) ++x;
    runs.emplace_back(left, x);
  }
  return runs;
}

}  // namespace

std::vector<win::RECT> CoveredRects(const Surface& drawn) {
  std::vector<win::RECT> rects;
  std::vector<std::pair<int, int>> band;
  int band_top = 0;
  auto close_band = [&](int bottom) {
    for (const auto& [left, right] : band) rects.push_back({left, band_top, right, bottom});
  };
  for (int y = 0; y < drawn.height(); ++y) {
    std::vector<std::pair<int, int>> runs = CoveredRuns(drawn, y);
    // Row 0 always opens a band. Closing the empty initial band adds nothing. Rows 0 to 2 with
    // runs [2, 8) and a different row 3 give {2, 0, 8, 3}.
    if (y > 0 && runs == band) continue;
    close_band(y);
    band = std::move(runs);
    band_top = y;
  }
  // The last band ends at the bottom edge; a surface with no rows gives no rectangles.
  close_band(drawn.height());
  return rects;
}

std::unique_ptr<WindowShape> WindowShape::For(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // Only an X11 window can be shaped; any other driver gets no outline.
  if (window == nullptr || SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11)
    return nullptr;
  int event_base = 0, error_base = 0;
  if (info.info.x11.display == nullptr || !XShapeQueryExtension(info.info.x11.display, &event_base, &error_base))
    return nullptr;
  return std::unique_ptr<WindowShape>(new WindowShape(info.info.x11.display, info.info.x11.window));
}

WindowShape::~WindowShape() = default;

void WindowShape::Update(const Surface& drawn) {
  std::vector<win::RECT> rects = CoveredRects(drawn);
  // sent_ makes the first call always send.
  if (sent_ && rects == rects_) return;
  std::vector<XRectangle> region;
  region.reserve(rects.size());
  for (const win::RECT& r : rects)
    region.push_back({static_cast<short>(r.left), static_cast<short>(r.top),
                      static_cast<unsigned short>(r.right - r.left), static_cast<unsigned short>(r.bottom - r.top)});
  auto* display = static_cast<Display*>(display_);
  XShapeCombineRectangles(display, window_, ShapeBounding, 0, 0, region.data(), static_cast<int>(region.size()),
                          ShapeSet, YXBanded);
  // Flushes so the server applies the shape now rather than at the next flush.
  XFlush(display);
  rects_ = std::move(rects);
  sent_ = true;
}

}  // namespace DuiLib::internal
