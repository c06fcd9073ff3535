// File: platform/wait.h
//
// Stands in for WaitForSingleObject over the layer's waitable handles: processes started by
// the shell (platform/shell.h) and any other service's object derived from
// platform::internal::Waitable (platform/internal/waitable.h).
//
// Results: WAIT_OBJECT_0 (0) when the object is signalled (a process has ended),
// WAIT_TIMEOUT (258) when the time-out passed first, WAIT_FAILED with the last error
// ERROR_INVALID_HANDLE (6) for a handle that cannot be waited on.
//
// Thread-safety: several threads may wait on the same handle at once.
#pragma once

#include "platform/file.h"

namespace win {

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// timeout_ms: milliseconds, or INFINITE.
DWORD WaitForSingleObject(HANDLE object, DWORD timeout_ms);

}  // namespace win
