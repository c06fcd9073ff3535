#include "platform/duilib/internal/ui_loop.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/duilib/internal/ui_trace.h"
#include "platform/duilib/internal/window_host.h"
#include "platform/duilib/internal/x_errors.h"
#include "platform/duilib/internal/x_pointer.h"
#include "platform/duilib/paint_manager_ui.h"

// For the leak checker of sanitizer builds, in every program that runs the kit's loop (this
// file is always linked in then): SDL's X11 video keeps a D-Bus connection for the screen
// saver and input methods and, on purpose, never shuts libdbus down; what libdbus keeps for
// the process is not ours, and a report of it would fail every sanitized run on a display at
// exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace DuiLib::internal {
namespace {

std::uint32_t EventWindowId(const SDL_Event& e) {
  switch (e.type) {
    case SDL_WINDOWEVENT: return e.window.windowID;
    case SDL_MOUSEMOTION: return e.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return e.button.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return e.key.windowID;
    case SDL_TEXTINPUT: return e.text.windowID;
    default: return 0;
  }
}

}  // namespace

namespace {
std::atomic<UiLoop*> g_loop{nullptr};
}

UiLoop& UiLoop::Get() {
  static UiLoop* loop = [] {
    auto* created = new UiLoop();
    g_loop.store(created);
    return created;
  }();
  return *loop;
}

UiLoop* UiLoop::IfExists() { return g_loop.load(); }

UiLoop::UiLoop() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // A click on a window that is not focused still presses the control under it.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // We draw in software: show our pixels directly, without a GL renderer in between.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  auto unset = [](const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr || *v == '\0';
  };
  // Nothing to show on: go straight to the offscreen driver instead of probing displays.
  if (unset("SDL_VIDEODRIVER") && unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("WAYLAND_SOCKET"))
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  if (SDL_Init(SDL_INIT_EVENTS) != 0)
    std::fprintf(stderr, "window kit: SDL events unavailable: %s\n", SDL_GetError());
  // Before SDL's X11 driver starts: it keeps the handler it finds and puts it back as it lets
  // the display go, which is when errors of its wake-up connection are read.
  InstallXErrorHandlers();
  video_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  if (!video_) {
    // No display here: draw offscreen, as tests and headless runs do.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    video_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  }
  if (video_) {
    std::string_view driver = SDL_GetCurrentVideoDriver();
    real_display_ = driver != "offscreen" && driver != "dummy";
    // The X server's word that a window moved (window_host.h).
    if (real_display_) WatchXEvents();
    SDL_StopTextInput();
  } else {
    std::fprintf(stderr, "window kit: no video driver (%s); windows are not shown\n", SDL_GetError());
  }
  wake_event_ = SDL_RegisterEvents(1);
  // Hand the display back when the process ends.
  std::atexit(SDL_Quit);
}

win::HWND UiLoop::Register(WindowHost* host) {
  auto hwnd = reinterpret_cast<win::HWND>(next_hwnd_);
  next_hwnd_ += 4;
  windows_[hwnd] = host;
  return hwnd;
}

void UiLoop::Unregister(win::HWND hwnd) {
  KillTimers(hwnd);
  windows_.erase(hwnd);
  std::erase_if(ids_, [hwnd](const auto& entry) { return entry.second == hwnd; });
}

WindowHost* UiLoop::Find(win::HWND hwnd) const {
  auto it = windows_.find(hwnd);
  return it == windows_.end() ? nullptr : it->second;
}

WindowHost* UiLoop::FindById(std::uint32_t id) const {
  auto it = ids_.find(id);
  return it == ids_.end() ? nullptr : Find(it->second);
}

void UiLoop::SetHostId(win::HWND hwnd, std::uint32_t id) { ids_[id] = hwnd; }

std::vector<WindowHost*> UiLoop::Hosts() const {
  std::vector<WindowHost*> out;
  for (const auto& [hwnd, host] : windows_) out.push_back(host);
  return out;
}

bool UiLoop::Post(win::HWND target, std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    tasks_.push_back(Task{target, std::move(task)});
  }
  if (wake_event_ != static_cast<std::uint32_t>(-1)) {
    SDL_Event wake;
    std::memset(&wake, 0, sizeof wake);
    wake.type = wake_event_;
    SDL_PushEvent(&wake);
  }
  return true;
}

std::vector<UiLoop::Timer>::iterator UiLoop::FindTimer(win::HWND hwnd, const CControlUI* control,
                                                      win::UINT id) {
  return std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) {
    return t.hwnd == hwnd && t.control == control && t.id == id;
  });
}

bool UiLoop::SetTimer(win::HWND hwnd, CControlUI* control, win::UINT id, win::UINT elapse_ms) {
  if (Find(hwnd) == nullptr || control == nullptr) return false;
  auto interval = std::chrono::milliseconds(std::max<win::UINT>(elapse_ms, 1));
  auto it = FindTimer(hwnd, control, id);
  if (it == timers_.end()) {
    timers_.push_back(Timer{hwnd, control, id, interval, Clock::now() + interval});
  } else {
    it->interval = interval;
    it->due = Clock::now() + interval;
  }
  return true;
}

bool UiLoop::KillTimer(win::HWND hwnd, CControlUI* control, win::UINT id) {
  auto it = FindTimer(hwnd, control, id);
  if (it == timers_.end()) return false;
  timers_.erase(it);
  return true;
}

void UiLoop::KillTimers(win::HWND hwnd) {
  std::erase_if(timers_, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
}

void UiLoop::KillTimers(const CControlUI* control) {
  std::erase_if(timers_, [control](const Timer& t) { return t.control == control; });
}

bool UiLoop::HasTimer(win::HWND hwnd, const CControlUI* control, win::UINT id) const {
  return TimerInterval(hwnd, control, id).has_value();
}

std::optional<win::UINT> UiLoop::TimerInterval(win::HWND hwnd, const CControlUI* control, win::UINT id) const {
  auto it = std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) {
    return t.hwnd == hwnd && t.control == control && t.id == id;
  });
  if (it == timers_.end()) return std::nullopt;
  return static_cast<win::UINT>(std::chrono::duration_cast<std::chrono::milliseconds>(it->interval).count());
}

bool UiLoop::FireTimer(win::HWND hwnd, CControlUI* control, win::UINT id) {
  auto it = FindTimer(hwnd, control, id);
  WindowHost* host = Find(hwnd);
  if (it == timers_.end() || host == nullptr) return false;
  it->due = Clock::now() + it->interval;
  host->paint_manager().SendNotify(control, u"timer", id);
  return true;
}

void UiLoop::Run(const bool& done) {
  while (!done) PumpOnce(true);
}

void UiLoop::PumpPending() { PumpOnce(false); }

int UiLoop::MillisToNextTimer() const {
  if (timers_.empty()) return -1;
  auto next = std::min_element(timers_.begin(), timers_.end(),
                               [](const Timer& a, const Timer& b) { return a.due < b.due; })->due;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 1000000));
}

void UiLoop::PumpOnce(bool wait) {
  // Changes made outside the loop (a window shown, then its texts set or its place centred
  // before its modal loop) are drawn and recorded before the loop may sleep waiting for input.
  RenderAll();
  UiTrace::Get().Check(Hosts());
  bool tasks_waiting;
  {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    tasks_waiting = !tasks_.empty();
  }
  int timeout = (!wait || tasks_waiting) ? 0 : MillisToNextTimer();
  SDL_Event event;
  bool got = timeout == 0    ? SDL_PollEvent(&event) == 1
             : timeout < 0   ? SDL_WaitEvent(&event) == 1
                             : SDL_WaitEventTimeout(&event, timeout) == 1;
  if (got) {
    Dispatch(event);
    while (SDL_PollEvent(&event) == 1) Dispatch(event);
    // SDL reads the display once per round of polls: what a handler had the server send meanwhile
    // is taken in within this step too, before the trace notes it.
    while (std::exchange(poll_again_, false))
      while (SDL_PollEvent(&event) == 1) Dispatch(event);
  }
  RunTasks();
  FireDueTimers();
  // Drawn before recorded: whoever reads the trace finds the screen showing it (a window
  // that grew takes clicks in its new part only once it is cut to its new outline).
  RenderAll();
  UiTrace::Get().Check(Hosts());
}

void UiLoop::Dispatch(const SDL_Event& event) {
  if (event.type == wake_event_) return;
  if (event.type == SDL_SYSWMEVENT) {
    // An X event names its X window, not SDL's: each window takes what is its own.
    for (WindowHost* host : Hosts()) host->OnEvent(event);
    return;
  }
  std::uint32_t id = EventWindowId(event);
  if (id == 0) return;
  if (WindowHost* host = FindById(id)) host->OnEvent(event);
}

void UiLoop::RunTasks() {
  std::size_t count;
  {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    count = tasks_.size();
  }
  // Only what was queued when we started: a task that posts again waits for the next step.
  for (std::size_t i = 0; i < count; ++i) {
    Task task;
    {
      std::lock_guard<std::mutex> lock(tasks_mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    if (task.target == nullptr || Find(task.target) != nullptr) task.run();
  }
}

void UiLoop::FireDueTimers() {
  auto now = Clock::now();
  std::vector<Timer> due;
  for (const Timer& t : timers_)
    if (t.due <= now) due.push_back(t);
  for (const Timer& t : due) {
    auto it = FindTimer(t.hwnd, t.control, t.id);
    if (it == timers_.end() || it->due > now) continue;  // killed or restarted meanwhile
    FireTimer(t.hwnd, t.control, t.id);
  }
}

void UiLoop::RenderAll() {
  for (WindowHost* host : Hosts()) host->RenderIfNeeded();
}

}  // namespace DuiLib::internal
