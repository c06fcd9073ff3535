// File: platform/duilib/window_impl_base.h
//
// The base of a skinned window. A subclass names its skin file and window class, gets
// InitWindow() once the controls are built, and receives the controls' notifications in
// Notify(). The window shows in a real window when there is a display, and runs the same
// way headless (SDL's offscreen video driver), where tests drive it through
// platform/duilib/test_interface.h.
//
//   class MyWnd : public DuiLib::WindowImplBase {
//     std::u16string_view GetWindowClassName() const override { return u"my_wnd"; }
//     std::u16string_view GetSkinFile() override { return u"my_wnd.xml"; }
//     void Notify(DuiLib::TNotifyUI& msg) override { if (msg.sType == u"click") ... }
//   };
//   MyWnd w; w.Create(nullptr, u"my_wnd", win::WS_POPUP | win::WS_VISIBLE, 0, 0, 0, 0, 0);
//   w.CenterWindow();
//   UINT code = w.ShowModal();
//
// Create() builds the controls from the skin (whose Window size, when given, wins over the
// size passed in), calls InitWindow() while the window is still hidden, then shows it when
// the style has WS_VISIBLE. ShowModal() runs the modal loop: it disables the owner, shows
// the window, dispatches input, posted tasks, timers and drawing for every window of the
// thread, and returns when this window closes; then it enables and raises the owner. Loops
// nest (a message box run from a click handler). The result is the code of the close
// request, 0 when the window was closed another way (e.g. by the window manager). Close()
// posts the close, so it takes effect when a loop runs next; a close posted before the loop
// starts is kept, and ShowModal() then returns at once with its code.
//
// Thread-safety: everything on the UI thread (the thread that created the first window),
// except Close() and PostTask(), which any thread may call while the window object lives.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/duilib/paint_manager_ui.h"
#include "platform/duilib/ui_notify.h"
#include "platform/duilib/win_window.h"

namespace DuiLib {

namespace internal {
class WindowHost;
}

class WindowImplBase : public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback,
                       public IQueryControlText {
 public:
  WindowImplBase();
  ~WindowImplBase() override;
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  // --- What a window provides ---
  virtual std::u16string_view GetWindowClassName() const = 0;
  virtual std::u16string_view GetSkinFile() = 0;
  // Loads what the window needs before it exists; the kit never calls it.
  virtual void InitResource() {}
  // Called once the controls exist, before the window is shown.
  virtual void InitWindow() {}
  void Notify(TNotifyUI& msg) override;
  // Called after the window has closed and its handle is gone.
  virtual void OnFinalMessage(win::HWND hwnd);
  // Messages sent to the window (WM_CLOSE; WM_SYSCOMMAND with SC_MINIMIZE or SC_RESTORE).
  virtual win::LRESULT HandleMessage(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam);
  win::LRESULT MessageHandler(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam,
                              bool& handled) override;
  std::unique_ptr<CControlUI> CreateControl(std::u16string_view class_name) override;
  std::optional<std::u16string> QueryControlText(std::u16string_view text,
                                                 std::u16string_view type) override;

  // --- What the kit does ---
  // Creates the window (once): owner, window text, styles, position (CW_USEDEFAULT: the
  // work area's top-left corner) and size. Of the styles only WS_VISIBLE matters (the kit
  // draws its own frame); ex_style and menu are not used. Returns the handle, or nullptr
  // when the window exists already.
  win::HWND Create(win::HWND owner, std::u16string_view name, std::uint32_t style,
                   std::uint32_t ex_style, int x, int y, int cx, int cy,
                   win::HMENU menu = nullptr);
  win::HWND GetHWND() const { return hwnd_.load(); }
  win::UINT ShowModal();
  void Close(win::UINT code);
  // Centres the window on its owner when it has a visible one, else on the work area of
  // the screen it is on.
  void CenterWindow();
  // Sets the client size (the whole window: the kit draws its own frame), keeping the
  // top-left corner; kept within the skin's maxinfo when it has one.
  void ResizeClient(int cx, int cy);
  win::LRESULT SendMessage(win::UINT msg, win::WPARAM wparam = 0, win::LPARAM lparam = 0);
  // Runs task on the UI thread, after everything posted before it, from whichever modal
  // loop runs then; dropped when the window has closed by then. False when the window does
  // not exist. Any thread.
  bool PostTask(std::function<void()> task);

  CPaintManagerUI& GetPaintManager() { return m_pm; }
  // The kit's own part of the window, for the kit and its test interface.
  internal::WindowHost* GetHost() const { return host_.get(); }
  bool IsClosed() const { return closed_; }

 protected:
  CPaintManagerUI m_pm;

 private:
  void Destroy(win::UINT code, bool final_message);

  std::atomic<win::HWND> hwnd_{nullptr};
  std::unique_ptr<internal::WindowHost> host_;
  win::UINT close_code_ = 0;
  bool closed_ = false;
};

}  // namespace DuiLib
