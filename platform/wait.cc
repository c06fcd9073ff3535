/*
 * Waits on a layer handle by casting it to a Waitable; null, INVALID_HANDLE_VALUE or any other
 * object fails with ERROR_INVALID_HANDLE.
 */
#include "platform/wait.h"

#include "platform/internal/waitable.h"

namespace win {

DWORD WaitForSingleObject(HANDLE object, DWORD timeout_ms) {
  auto* waitable = object == nullptr || object == INVALID_HANDLE_VALUE
                       ? nullptr
                       : dynamic_cast<platform::internal::Waitable*>(object);
  if (waitable == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return waitable->Wait(timeout_ms);
}

}  // namespace win
