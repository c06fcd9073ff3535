// File: platform/duilib/internal/x_errors.h
//
// How the kit answers the X errors that would otherwise end the process badly.
//
// SDL's X11 driver wakes a loop that waits for input by sending an event to one of our
// windows over a second connection. When that window closes before the server has handled
// the send (another thread posting a task while a click closes a box), the server answers
// BadWindow, and Xlib's default handler ends the whole process with status 1 (at the latest
// when SDL lets the display go at exit). The wake-up has no use once its window is gone.
//
// When the display itself goes away (the session ends, the server is killed), Xlib's default
// handler calls exit(), whose exit handlers then wait forever, at full speed, for replies
// from the dead connection. The program ends at once instead, as a program of a session that
// has ended does, with status 1 and a line on stderr. A write to the lost display would raise
// SIGPIPE first and end the program without that line, so the kit ignores SIGPIPE (the
// machine's shell layer gives the programs it starts the default back).
#pragma once

namespace DuiLib::internal {

// A send to a window that is already gone is let pass; every other X error goes to the
// handler installed before (Xlib's). A lost display ends the process at once. Call before
// SDL's video starts; without an X display it changes nothing. Once per process.
void InstallXErrorHandlers();

}  // namespace DuiLib::internal
