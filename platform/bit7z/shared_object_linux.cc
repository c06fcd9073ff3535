/*
 * Loads a shared library from bytes held in memory. LoadImage copies the image into an anonymous
 * memory-backed file and opens it with the dynamic loader through that file's /proc/self/fd path.
 * It wraps the handle in a SharedObject whose destructor closes it. Moving a SharedObject hands
 * the handle over and leaves the source empty, so only one object ever closes it. Symbol looks
 * names up in the loaded library.
 */
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/bit7z/internal/shared_object.h"
#include "platform/internal/eintr.h"

namespace bit7z::internal {

SharedObject::~SharedObject() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

SharedObject::SharedObject(SharedObject&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

SharedObject& SharedObject::operator=(SharedObject&& other) noexcept {
  // Without this guard, self-assignment would close the handle and then keep the closed pointer.
  if (this != &other) {
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

platform::StatusOr<SharedObject> SharedObject::LoadImage(std::span<const std::uint8_t> image,
                                               std::string* detail) {
  int fd = ::memfd_create("7za.dll", MFD_CLOEXEC);
  if (fd < 0) return platform::StatusOr<SharedObject>::Error(platform::internal::ErrnoToWin32(errno));
  std::size_t done = 0;
  while (done < image.size()) {
    const ssize_t n = platform::internal::RetryOnEintr(
        [&] { return ::write(fd, image.data() + done, image.size() - done); });
    // A write that returns 0 is reported as EIO, so a file that accepts no bytes cannot spin this
    // loop forever.
    if (n <= 0) {
      int err = n < 0 ? errno : EIO;
      ::close(fd);
      return platform::StatusOr<SharedObject>::Error(platform::internal::ErrnoToWin32(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // The loader keeps its own mapping; the descriptor can go right after.
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  // RTLD_NOW resolves every symbol now, so a library with an unresolved import fails here rather
  // than at its first call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ::close(fd);
  if (handle == nullptr) {
    if (detail != nullptr) {
      const char* why = ::dlerror();
      *detail = why != nullptr ? why : "unknown loader error";
    }
    // Every loader failure maps to ERROR_BAD_EXE_FORMAT; the loader's own text goes only into
    // detail, when the caller asks for it.
    return platform::StatusOr<SharedObject>::Error(win::ERROR_BAD_EXE_FORMAT);
  }
  return SharedObject(handle);
}

void* SharedObject::Symbol(const char* name) const {
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace bit7z::internal
