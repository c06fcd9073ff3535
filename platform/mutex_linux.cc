#include "platform/mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/internal/handle.h"
#include "platform/internal/object_names.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace win {
namespace {

// Open handles of this process per lock file: flock locks belong to an open file, so a
// second handle in the same process must not take a lock of its own (it would conflict
// with ours); it only counts.
struct ProcessTable {
  std::mutex lock;
  std::map<std::string, int> open;  // path -> handles
};

ProcessTable& Table() {
  static ProcessTable* table = new ProcessTable;  // outlives every static handle owner
  return *table;
}

class MutexObject final : public KernelObject {
 public:
  MutexObject(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~MutexObject() override {
    std::lock_guard<std::mutex> guard(Table().lock);
    if (--Table().open[path_] == 0) Table().open.erase(path_);
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  std::string path_;
  int fd_;  // -1 for the second and later handles of this process
};

}  // namespace

HANDLE CreateMutexW(void* /*security*/, BOOL /*initial_owner*/, std::u16string_view name) {
  if (name.empty() || name.size() > MAX_PATH) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::string folder = platform::Machine::Get().FolderPath("objects/mutex");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string path =
      folder + "/" + platform::internal::EscapeObjectName(platform::Utf16ToUtf8(name));

  std::lock_guard<std::mutex> guard(Table().lock);
  if (auto it = Table().open.find(path); it != Table().open.end()) {
    ++it->second;
    SetLastError(ERROR_ALREADY_EXISTS);
    return new MutexObject(path, -1);
  }
  const int fd = platform::internal::OpenObjectFile(path);
  const int guard_fd = platform::internal::OpenObjectFile(path + ".guard");
  if (fd < 0 || guard_fd < 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (guard_fd >= 0) ::close(guard_fd);
    SetLastError(platform::internal::ErrnoToWin32(err));
    return nullptr;
  }
  // Creators take the guard, so the check and the step down from exclusive to shared
  // (not atomic with flock) are never interleaved with another creator's check.
  if (!platform::internal::TakeCreatorGuard(guard_fd)) {
    ::close(fd);
    ::close(guard_fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const bool existed = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::flock(fd, LOCK_SH);
  ::close(guard_fd);  // releases the guard
  Table().open[path] = 1;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return new MutexObject(path, fd);
}

HANDLE CreateMutexA(void* security, BOOL initial_owner, const char* name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  return CreateMutexW(security, initial_owner, platform::AnsiToUtf16(name));
}

}  // namespace win
