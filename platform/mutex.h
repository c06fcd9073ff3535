// File: platform/mutex.h
//
// Stands in for the kernel's named mutexes (CreateMutexW / CreateMutexA), as far as the
// product uses them: to learn whether another live process (or an earlier call in this
// process) already holds a mutex of the same name. A named mutex exists while any handle to
// it is open in any process of the machine; a process that ends (also by SIGKILL) closes
// its handles.
//
// Machine folder: one lock file per name under "objects/mutex/", named after the mutex
// with every byte outside [A-Za-z0-9_-] written as "%XX", so no name can reach a path
// outside that folder. Existence is an advisory lock (flock) held on that file.
//
// Results: a handle (close it with CloseHandle, platform/file.h) with the last error
// ERROR_ALREADY_EXISTS (183) when the mutex existed, else 0; null with
// ERROR_INVALID_NAME (123) for an empty or over-long name (more than 260 characters), or
// the mapped errno when the lock file cannot be made. Unnamed mutexes are not offered.
// Waiting on or releasing these mutexes is not offered either: nothing in the product does.
//
// Thread-safety: any thread, any number of processes.
#pragma once

#include <string_view>

#include "platform/file.h"
#include "platform/folders.h"

namespace win {

// security: ignored (must be null in the product). initial_owner: recorded only.
HANDLE CreateMutexW(void* security, BOOL initial_owner, std::u16string_view name);
HANDLE CreateMutexA(void* security, BOOL initial_owner, const char* name);

}  // namespace win
