// File: platform/duilib/internal/x_errors.h
//
// SDL's X11 driver wakes a loop that waits for input by sending an event to one of our
// windows over a second connection. When that window closes before the server has handled
// the send (another thread posting a task while a click closes a box), the server answers
// BadWindow, and Xlib's default handler ends the whole process with status 1 (at the latest
// when SDL lets the display go at exit). The wake-up has no use once its window is gone.
#pragma once

namespace DuiLib::detail {

// A send to a window that is already gone is let pass; every other X error goes to the
// handler installed before (Xlib's). Call before SDL's video starts; without an X display it
// changes nothing. Once per process.
void TolerateSendsToClosedWindows();

}  // namespace DuiLib::detail
