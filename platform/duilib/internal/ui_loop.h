// File: platform/duilib/internal/ui_loop.h
//
// The UI thread's message machinery: SDL set-up (a real display when there is one, else
// SDL's offscreen driver), the table of live windows, the queue of posted tasks (the one
// thing other threads may touch), the control timers, and the pump that modal loops run.
//
// One pump step draws the windows that changed since the last step and lets the UI trace
// (internal/ui_trace.h) note them, waits for input (no longer than the next timer; a post
// wakes it), dispatches every queued SDL event to its window (and the input a handler had the
// display send meanwhile: a pointer reported again), runs the tasks posted so far,
// fires the due timers, and again draws what changed before the trace notes it, so that the
// trace never runs ahead of the screen. Handlers may run nested loops from inside.
#pragma once

#include <SDL.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/duilib/win_window.h"

namespace DuiLib {
class CControlUI;
}

namespace DuiLib::internal {

class WindowHost;

class UiLoop {
 public:
  // The loop; the first call (on the UI thread) sets SDL up.
  static UiLoop& Get();
  // The loop when some window has set it up, else nullptr (no SDL set-up as a side effect).
  static UiLoop* IfExists();

  bool has_video() const { return video_; }
  // A display a person can see (not the offscreen or dummy driver).
  bool real_display() const { return real_display_; }

  win::HWND Register(WindowHost* host);
  void Unregister(win::HWND hwnd);
  WindowHost* Find(win::HWND hwnd) const;
  WindowHost* FindById(std::uint32_t id) const;
  void SetHostId(win::HWND hwnd, std::uint32_t id);
  std::vector<WindowHost*> Hosts() const;  // oldest first
  std::uint32_t NewHeadlessId() { return next_headless_id_++; }

  // Any thread.
  bool Post(win::HWND target, std::function<void()> task);

  bool SetTimer(win::HWND hwnd, CControlUI* control, win::UINT id, win::UINT elapse_ms);
  bool KillTimer(win::HWND hwnd, CControlUI* control, win::UINT id);
  void KillTimers(win::HWND hwnd);
  void KillTimers(const CControlUI* control);
  bool HasTimer(win::HWND hwnd, const CControlUI* control, win::UINT id) const;
  // The timer's period in milliseconds; none when there is no such timer.
  std::optional<win::UINT> TimerInterval(win::HWND hwnd, const CControlUI* control, win::UINT id) const;
  // Sends the tick now, as if it were due. False when there is no such timer.
  bool FireTimer(win::HWND hwnd, CControlUI* control, win::UINT id);

  // Pumps until done becomes true.
  void Run(const bool& done);
  // Handles what is queued now, without waiting.
  void PumpPending();

  // A handler had the display send input (a pointer reported again): the step reads the
  // display once more before it ends.
  void PollAgain() { poll_again_ = true; }

  // Called as each modal loop starts, with its window (test interface).
  std::function<void(win::HWND)> modal_hook;

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    win::HWND hwnd;
    CControlUI* control;
    win::UINT id;
    Clock::duration interval;
    Clock::time_point due;
  };
  struct Task {
    win::HWND target;
    std::function<void()> run;
  };

  UiLoop();
  void PumpOnce(bool wait);
  void Dispatch(const SDL_Event& event);
  void RunTasks();
  void FireDueTimers();
  void RenderAll();
  int MillisToNextTimer() const;
  std::vector<Timer>::iterator FindTimer(win::HWND hwnd, const CControlUI* control, win::UINT id);

  bool video_ = false;
  bool real_display_ = false;
  bool poll_again_ = false;
  std::uint32_t wake_event_ = 0;
  std::uintptr_t next_hwnd_ = 0x10000;
  std::uint32_t next_headless_id_ = 0x40000000;
  std::map<win::HWND, WindowHost*> windows_;
  std::map<std::uint32_t, win::HWND> ids_;
  std::vector<Timer> timers_;
  mutable std::mutex tasks_mutex_;
  std::deque<Task> tasks_;
};

}  // namespace DuiLib::internal
