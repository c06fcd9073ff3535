#include "platform/duilib/internal/window_host.h"

#include <algorithm>

#include "platform/duilib/internal/ui_loop.h"
#include "platform/duilib/internal/ui_trace.h"
#include "platform/duilib/internal/x_pointer.h"
#include "platform/duilib/paint_manager_ui.h"
#include "platform/duilib/window_impl_base.h"
#include "platform/display.h"
#include "platform/text.h"

namespace DuiLib::internal {
namespace {

// Behind the partly covered pixels of a transparent window that stay in its outline, and
// behind every transparent pixel of a window that cannot be shaped.
constexpr std::uint32_t kBackdrop = 0xFFF0F0F0;

}  // namespace

WindowHost::WindowHost(WindowImplBase& window, CPaintManagerUI& paint_manager, win::HWND owner)
    : window_(window), pm_(paint_manager), owner_(owner) {
  hwnd_ = UiLoop::Get().Register(this);
}

WindowHost::~WindowHost() {
  UiLoop::Get().Unregister(hwnd_);
  if (sdl_) SDL_CaptureMouse(SDL_FALSE);
}

void WindowHost::Open(const std::string& title, int x, int y, int cx, int cy) {
  UiLoop& loop = UiLoop::Get();
  x_ = x;
  y_ = y;
  cx_ = std::max(cx, 1);
  cy_ = std::max(cy, 1);
  pm_.SetClientSize({cx_, cy_});
  if (loop.has_video()) {
    sdl_.reset(SDL_CreateWindow(title.c_str(), x_, y_, cx_, cy_,
                                SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS));
  }
  if (sdl_) {
    id_ = SDL_GetWindowID(sdl_.get());
    if (loop.real_display()) x_window_ = XWindowOf(sdl_.get());
    placed_ = XPlacement{x_, y_, false};
    shape_ = WindowShape::For(sdl_.get());
    win::SIZE max = pm_.GetMaxInfo();
    if (max.cx > 0 && max.cy > 0) SDL_SetWindowMaximumSize(sdl_.get(), max.cx, max.cy);
    if (WindowHost* owner = loop.Find(owner_); owner != nullptr && owner->sdl_)
      SDL_SetWindowModalFor(sdl_.get(), owner->sdl_.get());
  } else {
    id_ = loop.NewHeadlessId();
  }
  loop.SetHostId(hwnd_, id_);
}

void WindowHost::Move(int x, int y) {
  const bool moved = x != x_ || y != y_;
  x_ = x;
  y_ = y;
  if (!sdl_) return;
  SDL_SetWindowPosition(sdl_.get(), x_, y_);
  // On X the move is done once the server says so (OnPlaced); until then the trace waits.
  if (moved && x_window_ != 0) placing_ = true;
}

void WindowHost::OnPlaced(const XPlacement& placed) {
  const bool moved = placed != placed_;
  placed_ = placed;
  // The window is where the kit asked, or a window manager has answered the request (with
  // the place it gave, which SDL reports as a move of its own).
  if (placed.from_window_manager || (placed.x == x_ && placed.y == y_)) placing_ = false;
  // A window that moved under a resting pointer has it reported again (x_pointer.h); a drag
  // follows the pointer, which sees every step anyway.
  if (moved && visible_ && !dragging_ && ReportRestingPointer(sdl_.get())) UiLoop::Get().PollAgain();
}

void WindowHost::Resize(int cx, int cy) {
  cx_ = std::max(cx, 1);
  cy_ = std::max(cy, 1);
  pm_.SetClientSize({cx_, cy_});
  if (sdl_) SDL_SetWindowSize(sdl_.get(), cx_, cy_);
}

void WindowHost::Show(bool show) {
  if (visible_ == show) return;
  if (!show) UiTrace::Get().Closing(*this);
  visible_ = show;
  if (sdl_) {
    if (show) {
      // Cut to its outline before it is mapped: the screen never shows its uncovered pixels.
      Render();
      if (shape_) shape_->Update(surface_);
      SDL_ShowWindow(sdl_.get());

      Present();
    } else {
      SDL_HideWindow(sdl_.get());
    }
  }
  if (show) UiTrace::Get().Shown(*this);
}

void WindowHost::Minimize() {
  minimized_ = true;
  if (sdl_) SDL_MinimizeWindow(sdl_.get());
}

void WindowHost::Restore() {
  minimized_ = false;
  if (sdl_) SDL_RestoreWindow(sdl_.get());
  pm_.Invalidate();
}

void WindowHost::Enable(bool enable) {
  enabled_ = enable;
  if (!enable) {
    pm_.CancelMouse();
    dragging_ = false;
  }
}

void WindowHost::Raise() {
  if (sdl_ && visible_) SDL_RaiseWindow(sdl_.get());
}

win::RECT WindowHost::WorkArea() const {
  // Without a display a person sees, the machine's described screen.
  win::RECT area{0, 0, win::GetSystemMetrics(win::SM_CXSCREEN), win::GetSystemMetrics(win::SM_CYSCREEN)};
  if (UiLoop::Get().real_display()) {
    int display = sdl_ ? SDL_GetWindowDisplayIndex(sdl_.get()) : 0;
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(std::max(display, 0), &r) == 0) area = {r.x, r.y, r.x + r.w, r.y + r.h};
  }
  return area;
}

win::POINT WindowHost::ScreenPoint(int local_x, int local_y) const {
  if (UiLoop::Get().real_display()) {
    // The pointer itself: event positions lag behind a window that is being moved.
    int gx = 0, gy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    return {gx, gy};
  }
  return {x_ + local_x, y_ + local_y};
}

void WindowHost::OnEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
          if (enabled_) window_.SendMessage(win::WM_CLOSE);
          break;
        case SDL_WINDOWEVENT_MOVED:
          if (UiLoop::Get().real_display()) {
            x_ = event.window.data1;
            y_ = event.window.data2;
          }
          break;
        case SDL_WINDOWEVENT_MINIMIZED: minimized_ = true; break;
        case SDL_WINDOWEVENT_RESTORED:
          minimized_ = false;
          pm_.Invalidate();
          break;
        case SDL_WINDOWEVENT_EXPOSED: Present(); break;
        case SDL_WINDOWEVENT_LEAVE:
          pointer_.reset();
          pm_.OnMouseLeave();
          break;
        default: break;
      }
      break;
    case SDL_SYSWMEVENT:
      if (auto placed = PlacementOf(event, x_window_)) OnPlaced(*placed);
      break;
    case SDL_MOUSEMOTION:
      pointer_ = win::POINT{event.motion.x, event.motion.y};
      if (!enabled_) break;
      if (dragging_) {
        win::POINT p = ScreenPoint(event.motion.x, event.motion.y);
        Move(drag_origin_.x + p.x - drag_anchor_.x, drag_origin_.y + p.y - drag_anchor_.y);
      } else {
        pm_.OnMouseMove({event.motion.x, event.motion.y});
      }
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (!enabled_ || event.button.button != SDL_BUTTON_LEFT) break;
      if (pm_.OnMouseDown({event.button.x, event.button.y})) {
        dragging_ = true;
        // The press itself, in screen terms: the window has not moved yet.
        drag_anchor_ = {x_ + event.button.x, y_ + event.button.y};
        drag_origin_ = {x_, y_};
        if (sdl_ && UiLoop::Get().real_display()) SDL_CaptureMouse(SDL_TRUE);
      }
      if (pm_.GetFocus() != nullptr) {
        SDL_StartTextInput();
      } else {
        SDL_StopTextInput();
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.button != SDL_BUTTON_LEFT) break;
      if (dragging_) {
        dragging_ = false;
        if (sdl_ && UiLoop::Get().real_display()) SDL_CaptureMouse(SDL_FALSE);
      } else if (enabled_) {
        pm_.OnMouseUp({event.button.x, event.button.y});
      }
      break;
    case SDL_TEXTINPUT:
      if (enabled_) pm_.OnTextInput(platform::Utf8ToUtf16(event.text.text));
      break;
    case SDL_KEYDOWN:
      if (enabled_ && event.key.keysym.sym == SDLK_BACKSPACE) pm_.OnBackspace();
      break;
    default: break;
  }
}

void WindowHost::RenderIfNeeded() {
  bool resized = surface_.width() != cx_ || surface_.height() != cy_;
  if (!pm_.IsInvalid() && !resized) return;
  Render();
  Present();
}

const Surface& WindowHost::Render() {
  pm_.Render(surface_);
  return surface_;
}

const Surface& WindowHost::Current() {
  RenderIfNeeded();
  return surface_;
}

void WindowHost::Present() {
  if (!sdl_ || !visible_ || minimized_ || surface_.empty()) return;
  SDL_Surface* screen = SDL_GetWindowSurface(sdl_.get());
  if (screen == nullptr) return;
  if (shape_) shape_->Update(surface_);
  // Our pixels over the backdrop, as opaque RGBA, then SDL converts to the screen's format.
  Surface backdrop(surface_.width(), surface_.height());
  backdrop.Clear(kBackdrop);
  backdrop.DrawImage(surface_, backdrop.bounds(), backdrop.bounds());
  std::vector<std::uint8_t> bytes = backdrop.StraightBytes();
  SdlSurfacePtr source(SDL_CreateRGBSurfaceWithFormatFrom(
      bytes.data(), backdrop.width(), backdrop.height(), 32, backdrop.width() * 4,
      SDL_PIXELFORMAT_RGBA32));
  if (!source) return;
  SDL_BlitSurface(source.get(), nullptr, screen, nullptr);
  SDL_UpdateWindowSurface(sdl_.get());
}

}  // namespace DuiLib::internal
