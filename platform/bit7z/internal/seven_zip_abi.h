// File: platform/bit7z/internal/seven_zip_abi.h
//
// The one entry point of our archive library ("7za.dll", built from seven_zip_library.cc)
// and the result codes it returns. Shared by the library and the kit that loads it, so the
// two cannot disagree. Paths are host paths in UTF-8.
#pragma once

#include <cstddef>

namespace bit7z::internal {

// What the entry point returns; the kit turns each into its own error code.
enum Result : int {
  kOk = 0,
  kArchiveNotFound = 1,  // the archive file does not exist
  kBadArchive = 2,       // not a 7z archive, damaged headers or data
  kUnsafeEntry = 3,      // an entry would land outside the output folder, or is a link/device
  kWriteFailed = 4,      // the output folder or a file in it could not be written
  kBadArgument = 5,      // a null path
};

inline constexpr char kExtractSymbol[] = "korvane_seven_zip_extract";

// Extracts every entry of the 7z archive at archive_path below output_dir, creating
// output_dir first. On failure writes a NUL-terminated reason into error (when error_size
// is non-zero); entries written before the failure stay, all of them inside output_dir.
// Safe to call from several threads at once on different archives.
using ExtractFunction = int (*)(const char* archive_path, const char* output_dir, char* error,
                                std::size_t error_size);

}  // namespace bit7z::internal
