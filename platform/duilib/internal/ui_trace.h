// File: platform/duilib/internal/ui_trace.h
//
// The machine's record of the kit's windows, for whoever drives the real executable from
// outside (a script clicking with xdotool needs to know where the controls are and when a
// page has changed). Off unless machine.json says "ui_trace": true; then every window that
// shows, changes or closes appends one line to <machine>/ui_trace.jsonl:
//
//   {"window": class name, "event": "show"|"change"|"close", "rect": [x, y, w, h] (screen),
//    "pointer": [x, y] (client: where the window last saw the pointer) or null,
//    "controls": [{"name", "kind", "rect": [x, y, w, h] (client), "shown", "enabled",
//                  "selected" (options, else null), "text", "value" (progress, else null)}]}
//
// Controls are the window's named ones, in document order. The loop checks before and after
// each batch of input, posted tasks and timers: a window shown since the last check gets its
// "show" line then (so it holds what the code that showed it set up next, as the first frame
// a person sees does), and "change" is written only when the window's rectangle, the pointer
// or a control's entry differs from the last line of that window. A window that closes before
// any check still gets its "show" line first. "pointer" tells a driver whether its motion has
// reached the window: a press the window takes in before it acts where it last saw the pointer.
// A window the kit moved on an X display is left out of the checks until the server has it at
// its new place and a pointer resting in it has been reported again (window_host.h): a press
// a driver sends once a line shows the window there is taken where the pointer rests, even
// when the pointer has not moved.
//
// With "ui_screenshots": FOLDER, the window is also saved as FOLDER/<seq>-<class>.png when
// it shows and whenever the set of its shown controls changes (a page switch), seq counting
// from 001 per folder.
//
// Thread-safety: UI thread only.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/duilib/win_window.h"

namespace DuiLib::internal {

class WindowHost;

class UiTrace {
 public:
  static UiTrace& Get();

  // The host has just become visible: its "show" line waits for the next check.
  void Shown(WindowHost& host);
  // The host is being hidden as its window closes (its window object may be partly gone:
  // the class name comes from the show).
  void Closing(WindowHost& host);
  // Around a batch of events: the "show" lines due, and a "change" line for every shown
  // window that differs.
  void Check(const std::vector<WindowHost*>& hosts);

 private:
  struct Seen {
    std::string window;
    std::string state;  // rect and controls as last written
    std::set<std::u16string> shown;
    bool show_due = true;
  };

  void Record(WindowHost& host, Seen& seen, const char* event, bool force);

  std::map<win::HWND, Seen> seen_;
  std::map<std::string, int> shots_;  // per folder
};

}  // namespace DuiLib::internal
