// File: platform/shell.h
//
// Stands in for the shell's ShellExecuteExW and for GetExitCodeProcess; waiting is
// WaitForSingleObject (platform/wait.h), closing CloseHandle (platform/file.h).
//
// What ShellExecuteExW does with lpFile (verb null, empty or "open"):
// - A URL (a scheme of two or more letters, digits, "+", "-" or "." followed by ":", e.g.
//   "https://...", "korvane://..."): recorded, then handed to xdg-open when a display exists
//   ($DISPLAY or $WAYLAND_DISPLAY in the environment it gets) and machine.json "open_urls"
//   is not false. No process
//   handle comes back.
// - A Windows path (relative ones against lpDirectory when given, else the current folder)
//   of an existing host file with the executable bit: spawned with argv = [host path] + the
//   parameter text split as the MS C runtime splits a command line (backslashes before a
//   quote, "" inside quotes, blanks and tabs), working folder = lpDirectory mapped to the
//   host (inherited when null or empty), the process's environment (as root, that of
//   platform/elevation.h; $KORVANE_MACHINE reaches the child). With
//   SEE_MASK_NOCLOSEPROCESS, hProcess is the process; otherwise the layer reaps it.
// - Any other existing file or folder: a document; handled like a URL (xdg-open gets the
//   host path).
// The parameter text is never given to a command interpreter.
//
// Launch record: every call appends one JSON line to <machine>/launches.jsonl with one
// write on an O_APPEND descriptor, so lines of concurrent processes never interleave:
//   {"verb": "open"|null, "file": "...", "parameters": "..."|null, "directory": "..."|null,
//    "wait": bool, "kind": "program"|"url"|"document", "pid": n, "uid": n}   on success
//   "xdg_open": bool instead of "pid" for URLs and documents; "uid": the host user the
//   started process (the program, or xdg-open) runs as, present when one was started;
//   "error": code on failure ("kind" is absent when the failure came before the file was
//   classified).
//
// What the installer starts for its user (platform::ShellExecuteForUser, below) is classified,
// started and recorded as above, but runs as the user who started the installer, unelevated:
// - Windows: through the desktop's own shell, so that the handler of an address is the one
//   of the user's unelevated session and runs there with the user's token:
//   CoCreateInstance(CLSID_ShellWindows) -> IShellWindows::FindWindowSW(CSIDL_DESKTOP, empty,
//   SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH) -> IServiceProvider::QueryService
//   (SID_STopLevelBrowser, IShellBrowser) -> QueryActiveShellView -> IShellView::GetItemObject
//   (SVGIO_BACKGROUND, IDispatch) -> IShellFolderViewDual::get_Application ->
//   IShellDispatch2::ShellExecute(file, parameters, directory, "open", SW_SHOWNORMAL). No
//   process handle comes back. When no shell window is found (no desktop runs) nothing is
//   started: ERROR_NO_SUCH_LOGON_SESSION (1312).
// - The stand-in: the user who started the installer is the owner of the host folder of the
//   machine's user profile (platform/internal/host_user.h). Running as root with another
//   owner, the program (or xdg-open) is started in a child that drops everything of root's
//   before it runs: a session of its own (no controlling terminal), stdin, stdout and stderr
//   on /dev/null, no other descriptor, the owner's supplementary groups, gid and uid (from the
//   password database when the owner has an entry there, else the folder's group alone),
//   checked to have taken; with the environment the installer was given (its HOME, display
//   and the rest, after the cut; platform/internal/elevation.h), and the working folder
//   entered as that user. A program the user may not run fails with ERROR_ACCESS_DENIED (5).
//   With root as the owner it runs as root, with root's environment (platform/elevation.h:
//   root's own home, never the HOME given). Not running as root, as ShellExecuteExW. A
//   profile folder that cannot be reached without a link, or is missing, leaves no user to
//   start it for: ERROR_NO_SUCH_LOGON_SESSION (1312), nothing started.
// The programs ShellExecuteExW starts (the setup programs) run elevated, with the environment
// of platform/elevation.h.
//
// Codes (ShellExecuteExW returns FALSE and sets the last error):
//   ERROR_FILE_NOT_FOUND (2)    file missing (also a null or empty lpFile)
//   ERROR_PATH_NOT_FOUND (3)    its folder or drive missing
//   ERROR_ACCESS_DENIED (5)     a program file (.exe .com .bat .cmd) without the executable
//                               bit, or the host refuses to run it
//   ERROR_INVALID_PARAMETER (87) null info or a wrong cbSize
//   ERROR_BAD_EXE_FORMAT (193)  an executable file the host cannot run (no ELF, no "#!")
//   ERROR_DIRECTORY (267)       lpDirectory is not an existing folder
//   ERROR_NO_ASSOCIATION (1155) a verb other than "open"; xdg-open cannot be started
// GetExitCodeProcess: STILL_ACTIVE (259) while the process runs; the exit status once it has
// ended (128 + the signal number when a signal ended it); ERROR_INVALID_HANDLE (6) for a
// handle that is not a process.
//
// Thread-safety: any thread. A process handle closed without waiting is reaped in the
// background, so no zombie stays behind.
#pragma once

#include <cstdint>

#include "platform/file.h"

namespace win {

inline constexpr DWORD SEE_MASK_DEFAULT = 0x00000000;
inline constexpr DWORD SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr DWORD SEE_MASK_FLAG_NO_UI = 0x00000400;
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD ERROR_NO_ASSOCIATION = 1155;
inline constexpr DWORD ERROR_NO_SUCH_LOGON_SESSION = 1312;

// The fields the installer uses; texts are NUL-terminated, null means absent.
struct SHELLEXECUTEINFOW {
  DWORD cbSize = sizeof(SHELLEXECUTEINFOW);
  DWORD fMask = 0;
  void* hwnd = nullptr;
  const char16_t* lpVerb = nullptr;
  const char16_t* lpFile = nullptr;
  const char16_t* lpParameters = nullptr;
  const char16_t* lpDirectory = nullptr;
  int nShow = SW_SHOWNORMAL;
  HANDLE hProcess = nullptr;  // out: set only for a started program with NOCLOSEPROCESS
};

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);
BOOL GetExitCodeProcess(HANDLE process, DWORD* exit_code);

}  // namespace win

namespace platform {

// Opens a URL, document or program with the verb "open" for the user who started the
// installer (above), without waiting: 0 once it is started, or the code ShellExecuteExW would
// set (2, 3, 5, 193, 267, 1155), or ERROR_NO_SUCH_LOGON_SESSION (1312). Null texts are
// empty ones. Any thread.
win::DWORD ShellExecuteForUser(const char16_t* file, const char16_t* parameters, const char16_t* directory);

}  // namespace platform
