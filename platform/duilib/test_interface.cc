/*
 * Test helpers that drive windows through the real event path. Each helper finds the window's host
 * in the UI loop by handle, builds a zeroed SDL event, pushes it onto SDL's queue and pumps the
 * loop before returning. Readers lay out first, so positions are current, and snapshots render the
 * window on the spot.
 */
#include "platform/duilib/test_interface.h"

#include <SDL.h>

#include <cstring>

#include "platform/duilib/button_ui.h"
#include "platform/duilib/internal/folder_picker_hook.h"
#include "platform/duilib/internal/ui_loop.h"
#include "platform/duilib/internal/window_host.h"
#include "platform/duilib/option_ui.h"
#include "platform/duilib/paint_manager_ui.h"
#include "platform/duilib/progress_ui.h"
#include "platform/duilib/window_impl_base.h"

namespace DuiLib::testing {
namespace {

using internal::UiLoop;
using internal::WindowHost;

// Null when the handle is not a window the loop knows.
WindowHost* Host(win::HWND hwnd) { return UiLoop::Get().Find(hwnd); }

// Zeroing first leaves every field not set here at 0. Every type other than motion is filled as a
// left-button event, pressed only for SDL_MOUSEBUTTONDOWN.
void PushMouse(WindowHost& host, std::uint32_t type, win::POINT pt) {
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = type;
  if (type == SDL_MOUSEMOTION) {
    e.motion.timestamp = SDL_GetTicks();
    e.motion.windowID = host.id();
    e.motion.x = pt.x;
    e.motion.y = pt.y;
  } else {
    e.button.timestamp = SDL_GetTicks();
    e.button.windowID = host.id();
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = pt.x;
    e.button.y = pt.y;
  }
  SDL_PushEvent(&e);
}

// All events are pushed before a single pump. With no host, nothing is pushed and false is
// returned.
bool Mouse(win::HWND hwnd, std::initializer_list<std::uint32_t> types, win::POINT pt) {
  WindowHost* host = Host(hwnd);
  if (host == nullptr) return false;
  for (std::uint32_t type : types) PushMouse(*host, type, pt);
  UiLoop::Get().PumpPending();
  return true;
}

}  // namespace

win::HWND FindWindow(std::u16string_view class_name) {
  std::vector<WindowHost*> hosts = UiLoop::Get().Hosts();
  // Hosts are walked from the end, so the last matching entry in Hosts() is the one returned.
  for (auto it = hosts.rbegin(); it != hosts.rend(); ++it)
    if ((*it)->window().GetWindowClassName() == class_name) return (*it)->hwnd();
  return nullptr;
}

CControlUI* FindControl(win::HWND hwnd, std::u16string_view name) {
  WindowHost* host = Host(hwnd);
  return host == nullptr ? nullptr : host->paint_manager().FindControl(name);
}

// The control must be shown, and layout runs first so its position is current. Example: position
// {10, 20, 110, 60} clicks at (60, 40); odd sizes round down.
bool Click(win::HWND hwnd, std::u16string_view name) {
  WindowHost* host = Host(hwnd);
  CControlUI* control = FindControl(hwnd, name);
  if (host == nullptr || control == nullptr || !control->IsShown()) return false;
  host->paint_manager().UpdateLayout();
  const win::RECT& r = control->GetPos();
  return ClickAt(hwnd, {(r.left + r.right) / 2, (r.top + r.bottom) / 2});
}

// The motion comes first, so the control is already hot when the press arrives, as with a real
// pointer.
bool ClickAt(win::HWND hwnd, win::POINT pt) {
  return Mouse(hwnd, {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}, pt);
}

bool MouseMove(win::HWND hwnd, win::POINT pt) { return Mouse(hwnd, {SDL_MOUSEMOTION}, pt); }
bool MouseDown(win::HWND hwnd, win::POINT pt) { return Mouse(hwnd, {SDL_MOUSEBUTTONDOWN}, pt); }
bool MouseUp(win::HWND hwnd, win::POINT pt) { return Mouse(hwnd, {SDL_MOUSEBUTTONUP}, pt); }

bool TypeText(win::HWND hwnd, std::string_view utf8) {
  WindowHost* host = Host(hwnd);
  // The text must be strictly shorter than the event's buffer, so a zero byte from the memset
  // always follows it.
  if (host == nullptr || utf8.size() >= sizeof(SDL_TextInputEvent::text)) return false;
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_TEXTINPUT;
  e.text.windowID = host->id();
  std::memcpy(e.text.text, utf8.data(), utf8.size());
  SDL_PushEvent(&e);
  UiLoop::Get().PumpPending();
  return true;
}

// Only a key press is pushed; no key release follows it.
bool PressBackspace(win::HWND hwnd) {
  WindowHost* host = Host(hwnd);
  if (host == nullptr) return false;
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_KEYDOWN;
  e.key.windowID = host->id();
  e.key.state = SDL_PRESSED;
  e.key.keysym.sym = SDLK_BACKSPACE;
  e.key.keysym.scancode = SDL_SCANCODE_BACKSPACE;
  SDL_PushEvent(&e);
  UiLoop::Get().PumpPending();
  return true;
}

// Pushes the same window-close event that closing the window from outside produces.
bool CloseFromSystem(win::HWND hwnd) {
  WindowHost* host = Host(hwnd);
  if (host == nullptr) return false;
  SDL_Event e;
  std::memset(&e, 0, sizeof e);
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = host->id();
  e.window.event = SDL_WINDOWEVENT_CLOSE;
  SDL_PushEvent(&e);
  UiLoop::Get().PumpPending();
  return true;
}

// The control name is resolved in that window first; an unknown name gives false.
bool FireTimer(win::HWND hwnd, std::u16string_view control, win::UINT id) {
  CControlUI* c = FindControl(hwnd, control);
  return c != nullptr && UiLoop::Get().FireTimer(hwnd, c, id);
}

bool HasTimer(win::HWND hwnd, std::u16string_view control, win::UINT id) {
  CControlUI* c = FindControl(hwnd, control);
  return c != nullptr && UiLoop::Get().HasTimer(hwnd, c, id);
}

std::optional<win::UINT> TimerInterval(win::HWND hwnd, std::u16string_view control, win::UINT id) {
  CControlUI* c = FindControl(hwnd, control);
  if (c == nullptr) return std::nullopt;
  return UiLoop::Get().TimerInterval(hwnd, c, id);
}

// Selected, image and value are set only for the matching kinds. An option is also a button, so it
// gets both selected and image.
std::optional<ControlState> ReadControl(win::HWND hwnd, std::u16string_view name) {
  WindowHost* host = Host(hwnd);
  CControlUI* c = FindControl(hwnd, name);
  if (host == nullptr || c == nullptr) return std::nullopt;
  CPaintManagerUI& pm = host->paint_manager();
  pm.UpdateLayout();
  ControlState s;
  s.kind = std::u16string(c->GetClass());
  s.text = c->GetText();
  s.visible = c->IsVisible();
  s.shown = c->IsShown();
  s.enabled = c->IsEnabled();
  s.hot = pm.IsHot(c);
  s.pushed = pm.IsPushed(c);
  s.pos = c->GetPos();
  s.padding = c->GetPadding();
  s.text_color = c->GetTextColor();
  s.bk_image = c->GetBkImage();
  if (auto* option = dynamic_cast<COptionUI*>(c)) s.selected = option->IsSelected();
  if (auto* button = dynamic_cast<CButtonUI*>(c)) s.image = button->CurrentImage();
  if (auto* progress = dynamic_cast<CProgressUI*>(c)) s.value = progress->GetValue();
  return s;
}

std::optional<WindowState> ReadWindow(win::HWND hwnd) {
  WindowHost* host = Host(hwnd);
  if (host == nullptr) return std::nullopt;
  return WindowState{host->rect(), host->visible(), host->enabled(), host->minimized(), host->owner(), host->pointer()};
}

// Pixels are stored row by row as R, G, B, A bytes and repacked to ARGB. Example: 10, 20, 30, 255
// gives 0xFF0A141E; any point outside the snapshot gives 0.
std::uint32_t Snapshot::ArgbAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0;
  const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
}

std::optional<Snapshot> TakeSnapshot(win::HWND hwnd) {
  WindowHost* host = Host(hwnd);
  if (host == nullptr) return std::nullopt;
  const internal::Surface& s = host->Render();
  return Snapshot{s.width(), s.height(), s.StraightBytes()};
}

// False when there is no host or the file cannot be written.
bool SavePng(win::HWND hwnd, const std::string& host_path) {
  WindowHost* host = Host(hwnd);
  return host != nullptr && host->Render().SavePng(host_path);
}

// Replaces any hook set earlier.
void OnModalLoop(std::function<void(win::HWND)> hook) { UiLoop::Get().modal_hook = std::move(hook); }

void PumpPending() { UiLoop::Get().PumpPending(); }

// Replaces any answerer set earlier; each later folder picker gets its answer from it.
void AnswerFolderPicker(std::function<FolderPickerAnswer(win::HWND owner)> answer) {
  internal::FolderPickerAnswerer() = std::move(answer);
}

bool RealDisplay() { return UiLoop::Get().real_display(); }

}  // namespace DuiLib::testing
