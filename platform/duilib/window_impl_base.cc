/*
 * Implements the skinned window's life: Create makes the host, ties the paint manager to the new
 * handle, builds the controls from the skin, sizes and places the window, runs InitWindow and
 * shows it if asked. Messages pass through SendMessage, where the MessageHandler filter sees them
 * before HandleMessage. Close posts a WM_CLOSE with lparam 1 to the UI loop, and HandleMessage
 * turns it into Destroy. Destroy sets closed_, which ends the ShowModal loop, drops the host and
 * then calls OnFinalMessage.
 */
#include "platform/duilib/window_impl_base.h"

#include <algorithm>

#include "platform/duilib/dialog_builder.h"
#include "platform/duilib/internal/ui_loop.h"
#include "platform/duilib/internal/window_host.h"
#include "platform/text.h"

namespace DuiLib {

using internal::UiLoop;
using internal::WindowHost;

WindowImplBase::WindowImplBase() = default;

WindowImplBase::~WindowImplBase() {
  // Passes false, so OnFinalMessage is not called while the object is being destroyed.
  if (host_ && !closed_) Destroy(close_code_, false);
}

void WindowImplBase::Notify(TNotifyUI&) {}
void WindowImplBase::OnFinalMessage(win::HWND) {}

win::LRESULT WindowImplBase::MessageHandler(win::UINT, win::WPARAM, win::LPARAM, bool& handled) {
  handled = false;
  return 0;
}

std::unique_ptr<CControlUI> WindowImplBase::CreateControl(std::u16string_view) { return nullptr; }

std::optional<std::u16string> WindowImplBase::QueryControlText(std::u16string_view,
                                                               std::u16string_view) {
  return std::nullopt;
}

win::LRESULT WindowImplBase::HandleMessage(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
  switch (msg) {
    // A WM_CLOSE without lparam 1, such as the window manager's close, keeps close_code_, which is
    // 0 unless set before.
    case win::WM_CLOSE:
      // lparam 1: a close request carrying its code in wparam.
      Destroy(lparam == 1 ? static_cast<win::UINT>(wparam) : close_code_, true);
      return 0;
    case win::WM_SYSCOMMAND:
      if (host_ && wparam == win::SC_MINIMIZE) host_->Minimize();
      if (host_ && wparam == win::SC_RESTORE) host_->Restore();
      return 0;
    default:
      return 0;
  }
}

win::HWND WindowImplBase::Create(win::HWND owner, std::u16string_view name, std::uint32_t style,
                                 std::uint32_t, int x, int y, int cx, int cy, win::HMENU) {
  // A second call leaves the first window as it is.
  if (host_) return nullptr;
  host_ = std::make_unique<WindowHost>(*this, m_pm, owner);
  hwnd_ = host_->hwnd();
  m_pm.Init(hwnd_);
  m_pm.AddNotifier(this);
  CDialogBuilder builder;
  if (auto root = builder.Create(GetSkinFile(), this, &m_pm, this)) m_pm.AttachDialog(std::move(root));
  win::SIZE size = m_pm.GetInitSize();
  // Example: a skin size of 0x0 with cx=CW_USEDEFAULT falls to 400, because CW_USEDEFAULT as an
  // int is negative.
  if (size.cx <= 0 || size.cy <= 0) size = {cx, cy};
  if (size.cx <= 0 || size.cx == win::CW_USEDEFAULT) size.cx = 400;
  if (size.cy <= 0 || size.cy == win::CW_USEDEFAULT) size.cy = 300;
  win::RECT work = host_->WorkArea();
  if (x == win::CW_USEDEFAULT) x = work.left;
  if (y == win::CW_USEDEFAULT) y = work.top;
  host_->Open(platform::Utf16ToUtf8(name), x, y, size.cx, size.cy);
  InitWindow();
  // InitWindow may already have closed the window, and host_ is null then.
  if ((style & win::WS_VISIBLE) != 0 && !closed_) host_->Show(true);
  return hwnd_;
}

win::UINT WindowImplBase::ShowModal() {
  if (!host_ || closed_) return close_code_;
  UiLoop& loop = UiLoop::Get();
  win::HWND owner = host_->owner();
  // The owner is looked up by handle again after the loop, because it may have closed meanwhile,
  // and then it is not found.
  if (WindowHost* o = loop.Find(owner)) o->Enable(false);
  host_->Show(true);
  if (loop.modal_hook) loop.modal_hook(hwnd_);
  // Returns once Destroy sets closed_.
  loop.Run(closed_);
  if (WindowHost* o = loop.Find(owner)) {
    o->Enable(true);
    o->Raise();
  }
  return close_code_;
}

void WindowImplBase::Close(win::UINT code) {
  win::HWND hwnd = hwnd_;
  if (hwnd == nullptr) return;
  // Captures the handle rather than this, so a window already gone when the task runs is skipped.
  UiLoop::Get().Post(hwnd, [hwnd, code] {
    if (WindowHost* host = UiLoop::Get().Find(hwnd))
      host->window().SendMessage(win::WM_CLOSE, code, 1);
  });
}

void WindowImplBase::CenterWindow() {
  if (!host_) return;
  win::RECT area = host_->WorkArea();
  if (WindowHost* owner = UiLoop::Get().Find(host_->owner()); owner != nullptr && owner->visible())
    area = owner->rect();
  win::RECT r = host_->rect();
  int w = r.right - r.left;
  int h = r.bottom - r.top;
  // Example: an area from 0 to 1000 and w=200 give x=400.
  int x = area.left + (area.right - area.left - w) / 2;
  int y = area.top + (area.bottom - area.top - h) / 2;
  // Keep it on the screen, as Windows does when centring on an owner near the edge.
  win::RECT work = host_->WorkArea();
  // Example: an x of 1900 with work.right 1920 and w=200 becomes 1720.
  x = std::max<int>(work.left, std::min<int>(x, work.right - w));
  y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
  host_->Move(x, y);
}

void WindowImplBase::ResizeClient(int cx, int cy) {
  if (!host_) return;
  win::RECT r = host_->rect();
  // A negative value keeps that dimension.
  if (cx < 0) cx = r.right - r.left;
  if (cy < 0) cy = r.bottom - r.top;
  win::SIZE max = m_pm.GetMaxInfo();
  // Only positive maxinfo values limit the size.
  if (max.cx > 0) cx = std::min<int>(cx, max.cx);
  if (max.cy > 0) cy = std::min<int>(cy, max.cy);
  host_->Resize(cx, cy);
}

win::LRESULT WindowImplBase::SendMessage(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
  if (!host_ || closed_) return 0;
  bool handled = false;
  win::LRESULT result = MessageHandler(msg, wparam, lparam, handled);
  if (handled) return result;
  return HandleMessage(msg, wparam, lparam);
}

bool WindowImplBase::PostTask(std::function<void()> task) {
  win::HWND hwnd = hwnd_;
  if (hwnd == nullptr || !task) return false;
  return UiLoop::Get().Post(hwnd, std::move(task));
}

void WindowImplBase::Destroy(win::UINT code, bool final_message) {
  if (closed_ || !host_) return;
  close_code_ = code;
  closed_ = true;
  // Atomic, because Close and PostTask read hwnd_ from other threads and see nullptr from now on.
  win::HWND hwnd = hwnd_.exchange(nullptr);
  host_->Show(false);
  // Unregisters the handle and ends the window's timers. We may be inside the host's own
  // event handling; it touches nothing of itself after handing an event on.
  host_.reset();
  if (final_message) OnFinalMessage(hwnd);
}

}  // namespace DuiLib
