// File: platform/shell.h
//
// Stands in for the shell's ShellExecuteExW and for GetExitCodeProcess; waiting is
// WaitForSingleObject (platform/wait.h), closing CloseHandle (platform/file.h).
//
// What ShellExecuteExW does with lpFile (verb null, empty or "open"):
// - A URL (a scheme of two or more letters, digits, "+", "-" or "." followed by ":", e.g.
//   "https://...", "korvane://..."): recorded, then handed to xdg-open when a display exists
//   ($DISPLAY or $WAYLAND_DISPLAY) and machine.json "open_urls" is not false. No process
//   handle comes back.
// - A Windows path (relative ones against lpDirectory when given, else the current folder)
//   of an existing host file with the executable bit: spawned with argv = [host path] + the
//   parameter text split as the MS C runtime splits a command line (backslashes before a
//   quote, "" inside quotes, blanks and tabs), working folder = lpDirectory mapped to the
//   host (inherited when null or empty), environment inherited (so $KORVANE_MACHINE reaches
//   the child). With SEE_MASK_NOCLOSEPROCESS, hProcess is the process; otherwise the layer
//   reaps it.
// - Any other existing file or folder: a document; handled like a URL (xdg-open gets the
//   host path).
// The parameter text is never given to a command interpreter.
//
// Launch record: every call appends one JSON line to <machine>/launches.jsonl with one
// write on an O_APPEND descriptor, so lines of concurrent processes never interleave:
//   {"verb": "open"|null, "file": "...", "parameters": "..."|null, "directory": "..."|null,
//    "wait": bool, "kind": "program"|"url"|"document", "pid": n}        on success
//   "xdg_open": bool instead of "pid" for URLs and documents; "error": code on failure
//   ("kind" is absent when the failure came before the file was classified).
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
