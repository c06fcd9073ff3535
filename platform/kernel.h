// File: platform/kernel.h
//
// Stands in for kernel32's thread and clock calls: GetCurrentThreadId, SwitchToThread and
// GetLocalTime. They read nothing from the machine folder.
//
// GetLocalTime gives the host's local time (its TZ rules) with milliseconds.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include "platform/storage.h"
#include "platform/win_error.h"

namespace win {

// The calling thread's id: unique among the machine's running threads, never 0.
DWORD GetCurrentThreadId();
// Gives up the rest of the time slice. TRUE when another thread ran (not knowable here:
// always TRUE, which callers only use as a hint).
int SwitchToThread();

struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;      // 1 to 12
  WORD wDayOfWeek;  // 0 (Sunday) to 6
  WORD wDay;        // 1 to 31
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};
static_assert(sizeof(SYSTEMTIME) == 16);

void GetLocalTime(SYSTEMTIME* time);

}  // namespace win
