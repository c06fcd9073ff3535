/*
 * Emulates named shared memory with one host file per name. CreateFileMappingW opens or makes that
 * file and a companion ".guard" file, and once TakeCreatorGuard succeeds it decides whether the
 * section is new by trying an exclusive flock. It then holds a shared flock on the descriptor that
 * the returned SectionObject owns. MapViewOfFile duplicates that descriptor, maps it shared and
 * records the address, descriptor and length in a process-wide table; UnmapViewOfFile removes the
 * entry, unmaps and closes the duplicate. Each view holds its own duplicate of the locked open
 * file, so a section stays alive while any handle or view remains.
 */
#include "platform/section.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

constexpr std::size_t kMaxSection = 1 << 20;
constexpr std::size_t kMaxName = 260;

// A handle owns its descriptor; the shared lock on it keeps the section alive.
class SectionObject final : public KernelObject {
 public:
  SectionObject(int fd, std::size_t size) : fd_(fd), size_(size) {}
  ~SectionObject() override { ::close(fd_); }
  int fd() const { return fd_; }
  std::size_t size() const { return size_; }

 private:
  int fd_;
  std::size_t size_;
};

// Views outlive their section's handle, as on Windows: each keeps a descriptor of its own
// (sharing the open file, and so its lock) until it is unmapped.
struct Views {
  std::mutex lock;
  // Maps each view's address to the duplicated descriptor it keeps and to its mapped length, which
  // munmap needs.
  std::map<const void*, std::pair<int, std::size_t>> by_address;
};
Views& AllViews() {
  static Views* views = new Views;  // outlives every static owner of a view
  return *views;
}

BOOL Fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

}  // namespace

HANDLE CreateFileMappingW(HANDLE file, void* /*security*/, DWORD protect, DWORD size_high,
                          DWORD size_low, std::u16string_view name) {
  // Joins the two halves: size_high 0 with size_low 4096 gives 4096, and any nonzero size_high
  // already exceeds kMaxSection.
  const std::uint64_t size = (std::uint64_t{size_high} << 32) | size_low;
  if (file != INVALID_HANDLE_VALUE || protect != PAGE_READWRITE || size == 0 || size > kMaxSection) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (name.empty() || name.size() > kMaxName) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  const std::string folder = platform::Machine::Get().FolderPath("objects/section");
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string path =
      folder + "/" + platform::internal::EscapeObjectName(platform::Utf16ToUtf8(name));
  const int fd = platform::internal::OpenObjectFile(path);
  // The guard file is opened only after the section file opened, so errno at the check comes from
  // whichever open failed.
  const int guard = fd >= 0 ? platform::internal::OpenObjectFile(path + ".guard") : -1;
  if (fd < 0 || guard < 0) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    SetLastError(platform::internal::ErrnoToWin32(err));
    return nullptr;
  }
  if (!platform::internal::TakeCreatorGuard(guard)) {
    ::close(fd);
    ::close(guard);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // No other handle or view anywhere: whatever the file holds is left from ended processes.
  const bool existed = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  bool ok = true;
  // A new section is emptied first so that it reads as all zero once it is grown below; an
  // existing one keeps its bytes.
  if (!existed) ok = ::ftruncate(fd, 0) == 0;
  struct stat st{};
  ok = ok && ::fstat(fd, &st) == 0;
  // Grows but never shrinks, so a section that existed larger keeps its size.
  if (ok && static_cast<std::uint64_t>(st.st_size) < size) {
    ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  }
  // Taken before flock and close can overwrite errno.
  const int err = errno;
  ::flock(fd, LOCK_SH);
  ::close(guard);
  if (!ok) {
    ::close(fd);
    SetLastError(platform::internal::ErrnoToWin32(err));
    return nullptr;
  }
  // st_size is the length before any growth, hence the max: an existing 8192-byte section asked
  // for 4096 reports 8192, and a new one asked for 4096 reports 4096.
  const std::size_t whole = std::max<std::size_t>(static_cast<std::size_t>(st.st_size), size);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return new SectionObject(fd, whole);
}

void* MapViewOfFile(HANDLE mapping, DWORD /*access*/, DWORD offset_high, DWORD offset_low,
                    std::size_t bytes) {
  auto* section = dynamic_cast<SectionObject*>(mapping);
  if (mapping == nullptr || mapping == INVALID_HANDLE_VALUE || section == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (offset_high != 0 || offset_low != 0 || bytes > section->size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A byte count of 0 maps the whole section.
  const std::size_t length = bytes == 0 ? section->size() : bytes;
  // The duplicate shares the open file and so its shared lock, which keeps the section alive after
  // the handle closes; close-on-exec keeps it from started programs.
  const int fd = ::fcntl(section->fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    SetLastError(platform::internal::ErrnoToWin32(errno));
    return nullptr;
  }
  void* view = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (view == MAP_FAILED) {
    const int err = errno;
    ::close(fd);
    SetLastError(platform::internal::ErrnoToWin32(err));
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(AllViews().lock);
  AllViews().by_address[view] = {fd, length};
  return view;
}

BOOL UnmapViewOfFile(const void* view) {
  std::pair<int, std::size_t> entry;
  {
    std::lock_guard<std::mutex> lock(AllViews().lock);
    auto it = AllViews().by_address.find(view);
    if (it == AllViews().by_address.end()) return Fail(ERROR_INVALID_ADDRESS);
    // The entry leaves the table under the lock before the unmap, so a second unmap of the same
    // address fails instead of closing the descriptor twice.
    entry = it->second;
    AllViews().by_address.erase(it);
  }
  ::munmap(const_cast<void*>(view), entry.second);
  ::close(entry.first);
  return TRUE;
}

}  // namespace win
