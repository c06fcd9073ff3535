// File: platform/duilib/internal/skin_archive.h
//
// A ZIP archive held in memory (the skin resource), read once with libarchive into its
// files. Names use "/" ("img/bkg_main.png"); a "\" in a stored name counts as "/", a
// leading "./" is dropped, and names compare exactly. Folders are not entries.
//
// Open() fails with ERROR_BAD_FORMAT when the bytes are not a readable ZIP archive (also an
// encrypted entry, which the kit does not read), and with ERROR_NOT_ENOUGH_MEMORY when a
// file would exceed 64 MiB or all of them 256 MiB.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace DuiLib::internal {

class SkinArchive {
 public:
  static platform::StatusOr<SkinArchive> Open(std::span<const std::uint8_t> zip);

  // The bytes of a file, or nullptr when the archive has no such file.
  const std::vector<std::uint8_t>* Find(std::string_view name) const;
  std::vector<std::string> Names() const;

 private:
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> files_;
};

// The name a stored entry is found by ("\" -> "/", no leading "./").
std::string NormalizeEntryName(std::string_view name);

}  // namespace DuiLib::internal
