#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "platform/bit7z/internal/folder_writer.h"
#include "platform/bit7z/internal/output_folder.h"
#include "platform/internal/eintr.h"
#include "platform/path.h"
#include "platform/text.h"

namespace bit7z::internal {

platform::StatusOr<UniqueFd> OpenOutputFolder(const std::u16string& windows_path) {
  using Result = platform::StatusOr<UniqueFd>;
  // Maps first: the path's own codes, and the drive's folder exists afterwards.
  auto host = platform::ToHostPath(windows_path);
  if (!host.ok()) return Result::Error(host.code());
  auto full = platform::FullWindowsPath(windows_path);
  if (!full.ok()) return Result::Error(full.code());
  auto drive = platform::FindDrive(static_cast<char>((*full)[0]));
  if (!drive) return Result::Error(win::ERROR_PATH_NOT_FOUND);

  UniqueFd at(platform::internal::RetryOnEintr(
      [&] { return ::open(drive->host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!at.valid()) return Result::Error(win::ERROR_WRITE_FAULT);
  // "X:\a\b": the names after the drive's root.
  const std::u16string& path = *full;
  for (std::size_t start = 3; start < path.size();) {
    std::size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    if (end > start) {
      const std::string name = platform::Utf16ToUtf8(path.substr(start, end - start));
      UniqueFd next(OpenFolderAt(at.get(), name, /*create=*/true, 0755));
      if (!next.valid()) return Result::Error(errno == ELOOP ? win::ERROR_BAD_PATHNAME : win::ERROR_WRITE_FAULT);
      at = std::move(next);
    }
    start = end + 1;
  }
  return Result(std::move(at));
}

}  // namespace bit7z::internal
