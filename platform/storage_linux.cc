// Host side of the storage queries: volumes and physical disks behind win::HANDLE.
#include "platform/internal/handle.h"

namespace platform::internal {

win::KernelObject* OpenDevice(std::u16string_view, win::DWORD) {
  win::SetLastError(win::ERROR_FILE_NOT_FOUND);
  return nullptr;
}

}  // namespace platform::internal
