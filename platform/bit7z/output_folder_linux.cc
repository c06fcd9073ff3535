#include "platform/bit7z/internal/output_folder.h"
#include "platform/internal/no_link_walk.h"
#include "platform/path.h"

namespace bit7z::internal {

platform::StatusOr<UniqueFd> OpenOutputFolder(const std::u16string& windows_path) {
  using Result = platform::StatusOr<UniqueFd>;
  // A path that names no folder of the machine keeps its own code.
  auto host = platform::ToHostPath(windows_path);
  if (!host.ok()) return Result::Error(host.code());
  auto folder = platform::internal::OpenFolderNoLink(windows_path, /*create=*/true, 0755);
  if (folder.ok()) return folder;
  // The kit's own codes: a link on the way is an unsafe path, anything else a failed write.
  return Result::Error(folder.code() == win::ERROR_UNTRUSTED_MOUNT_POINT ? win::ERROR_BAD_PATHNAME
                                                                          : win::ERROR_WRITE_FAULT);
}

}  // namespace bit7z::internal
