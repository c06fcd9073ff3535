// File: platform/duilib/internal/x_pointer.h
//
// SDL gives a click the place of the last motion it saw. When a window moves under a pointer
// that rests (centred again for another page), no motion follows, so the first click would
// land where the pointer was in the window before. Putting the pointer where it already is
// makes the X server report a motion at its true place in the window. The pointer is asked
// of the server itself: SDL's own answer is a cache that lags until its queue is read.
//
// Thread-safety: UI thread only, like the SDL window.
#pragma once

struct SDL_Window;

namespace DuiLib::internal {

// Reports the pointer again when it rests inside window; nothing for a window that is not
// an X window or when the pointer is elsewhere.
void ReportRestingPointer(SDL_Window* window);

}  // namespace DuiLib::internal
