// File: platform/internal/waitable.h
//
// A handle object that WaitForSingleObject (platform/wait.h) can wait on. Services derive
// their waitable objects (processes, mutexes, events) from it.
#pragma once

#include "platform/internal/handle.h"

namespace platform::internal {

struct Waitable : win::KernelObject {
  // WAIT_OBJECT_0 or WAIT_TIMEOUT; WAIT_FAILED with the last error set.
  virtual win::DWORD Wait(win::DWORD timeout_ms) = 0;
};

}  // namespace platform::internal
