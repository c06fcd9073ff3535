// File: platform/bit7z/internal/folder_writer.h
//
// Writes extracted entries below one open host folder, for the archive library (the kit
// opens that folder with OpenFolderAt, the same way). Every name
// is resolved from the folder's descriptor, one component at a time, and a link met on the
// way is refused, never followed: a link planted or a folder renamed meanwhile cannot send a
// write outside the folder. Every failed call fails (a full disk is not a success).
// Relative paths are '/'-joined, non-empty and free of empty, "." and ".." parts, as
// SafeRelativePath (entry_path.h) gives them. One writer per extraction; not thread-safe.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/bit7z/internal/seven_zip_abi.h"
#include "platform/internal/unique_fd.h"

namespace bit7z::internal {

using platform::internal::UniqueFd;

// Opens `name` inside the open folder `folder` as a folder, never through a link, creating it
// first (with `mode`) when `create`. -1 with errno set on failure: ELOOP when a link stands
// there, ENOTDIR when something else that is not a folder does.
int OpenFolderAt(int folder, const std::string& name, bool create, mode_t mode);

// An entry's stored times; nothing is set when `set` is false.
struct EntryTimes {
  bool set = false;
  timespec access{};
  timespec modify{};
};

class FolderWriter {
 public:
  // `root` is borrowed and must stay open while the writer is used.
  explicit FolderWriter(int root) : root_(root) {}
  FolderWriter(const FolderWriter&) = delete;
  FolderWriter& operator=(const FolderWriter&) = delete;

  // Each returns kOk, or kUnsafeEntry (a link on the way) / kWriteFailed with the reason in
  // `error`.

  // Creates the folder and its parents (an existing folder is kept); its times are set by
  // Finish.
  Result MakeFolder(const std::string& relative, mode_t mode, const EntryTimes& times,
                    std::string& error);
  // Creates (or truncates) the file, creating its parents; it stays open for Write.
  Result CreateFile(const std::string& relative, mode_t mode, std::string& error);
  Result Write(const void* data, std::size_t size, std::int64_t offset, std::string& error);
  // Sets the open file's times and closes it.
  Result CloseFile(const EntryTimes& times, std::string& error);
  // Sets the folders' times, deepest last-written first: writing into a folder changes them.
  Result Finish(std::string& error);

 private:
  // The folder that holds `relative` (created as needed when `create`) and its last name;
  // -1 on failure. The descriptor is borrowed (the root or the cached parent).
  int Parent(const std::string& relative, bool create, std::string& leaf, Result& result,
             std::string& error);

  int root_;
  std::string parent_path_;  // the folder parent_ holds, relative to the root
  UniqueFd parent_;
  UniqueFd file_;
  std::string file_path_;
  std::vector<std::pair<std::string, EntryTimes>> folder_times_;
};

}  // namespace bit7z::internal
