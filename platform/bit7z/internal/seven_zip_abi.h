// File: platform/bit7z/internal/seven_zip_abi.h
//
// The one entry point of our archive library ("7za.dll", built from seven_zip_library.cc)
// and the result codes it returns. Shared by the library and the kit that loads it, so the
// two cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bit7z::internal {

// What the entry point returns; the kit turns each into its own error code.
enum Result : int {
  kOk = 0,
  kBadArchive = 2,   // not a 7z archive, damaged headers or data, or a read that failed
  kUnsafeEntry = 3,  // an entry would land outside the output folder, is a link/device, or
                     // its path meets a link
  kWriteFailed = 4,  // a folder or file below the output folder could not be written
  kBadArgument = 5,  // a null argument
};

// The archive as the library reads it: one open file, read and positioned through the
// caller, as the archive library reads its input streams. Both return -1 on a failure.
struct InStream {
  void* context;
  // Reads up to `size` bytes at the current position; the count read, 0 at the end.
  std::int64_t (*read)(void* context, void* buffer, std::size_t size);
  // Moves the position; whence as lseek's (SEEK_SET, SEEK_CUR, SEEK_END). The new position.
  std::int64_t (*seek)(void* context, std::int64_t offset, int whence);
};

inline constexpr char kExtractSymbol[] = "korvane_seven_zip_extract";

// Extracts every entry of the 7z archive read from `archive` below the folder whose host
// descriptor is `output_folder` (borrowed: the caller opened it and closes it). Every name is
// resolved from that descriptor and no link is followed on the way, so what is renamed or
// linked in meanwhile above or inside the folder cannot send a write elsewhere. On failure
// writes a NUL-terminated reason into error (when error_size is non-zero); entries written
// before the failure stay, all of them inside the folder. Safe to call from several threads
// at once on different archives.
using ExtractFunction = int (*)(const InStream* archive, int output_folder, char* error,
                                std::size_t error_size);

}  // namespace bit7z::internal
