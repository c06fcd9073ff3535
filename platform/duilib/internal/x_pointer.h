// File: platform/duilib/internal/x_pointer.h
//
// SDL gives a click the place of the last motion it saw. When a window moves under a pointer
// that rests (centred again for another page), no motion follows, so the first click would
// land where the pointer was in the window before. Once the X server has the window at its
// new place (its ConfigureNotify), the kit asks the server where the pointer is and, when it
// rests inside, puts it where it already is, so that the server reports a motion at its true
// place in the window.
//
// The move is taken from the server's own event, not from the request: a window manager may
// carry the move out later, or elsewhere. SDL turns a move the program asked for into no
// "moved" event of its own (it notes the new place as it asks), so the kit reads the X event
// itself, which SDL hands on as a system event once WatchXEvents has asked for them. The
// pointer is asked of the server too: SDL's own answer is a cache that lags until its queue
// is read. The report waits until the server has taken it: input the server takes after
// ReportRestingPointer returns reaches the window after that motion.
//
// Thread-safety: UI thread only, like the SDL window.
#pragma once

#include <optional>

struct SDL_Window;
union SDL_Event;

namespace DuiLib::internal {

// Has SDL hand on every X event as an SDL_SYSWMEVENT. Once, after SDL's video has started;
// nothing when the display is not an X display.
void WatchXEvents();

// The X window that shows window; 0 when it is not an X window.
unsigned long XWindowOf(SDL_Window* window);

// Where the X server says it placed a window: the coordinates a ConfigureNotify carries
// (relative to the parent, which is the screen unless a window manager framed the window,
// and to the screen in a window manager's own notice).
struct XPlacement {
  int x = 0;
  int y = 0;
  bool from_window_manager = false;  // a notice a window manager sent, not the server's own

  bool operator==(const XPlacement&) const = default;
};

// The placement a system event reports for x_window, when it is that window's
// ConfigureNotify; none for any other event.
std::optional<XPlacement> PlacementOf(const SDL_Event& event, unsigned long x_window);

// Reports the pointer again when it rests inside window; nothing for a window that is not an
// X window or when the pointer is elsewhere. Returns once the server has taken the report,
// with true when it made one: its motion is then waiting in the display's queue, which SDL
// reads at its next round of polls.
bool ReportRestingPointer(SDL_Window* window);

}  // namespace DuiLib::internal
