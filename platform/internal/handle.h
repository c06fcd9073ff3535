// File: platform/internal/handle.h
//
// What a win::HANDLE points at. Each service that hands out handles derives its own object
// (files here, volumes and disks in the storage service, processes in the shell, mutexes and
// mappings in the sync service); CloseHandle deletes any of them.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win_error.h"

namespace win {
struct KernelObject {
  virtual ~KernelObject() = default;
};
}  // namespace win

namespace platform::internal {

// Owns a host file descriptor.
struct FileObject final : win::KernelObject {
  explicit FileObject(int fd_in) : fd(fd_in) {}
  ~FileObject() override;
  int fd;
};

// Opens a device name the file service does not own: a volume ("C:"), a physical disk
// ("PhysicalDrive0") or a SCSI port ("Scsi0:"), given without the "\\.\" or "\\?\" prefix.
// Defined by the storage service. Returns INVALID_HANDLE_VALUE with the last error set on failure.
win::KernelObject* OpenDevice(std::u16string_view device, win::DWORD access);

}  // namespace platform::internal
