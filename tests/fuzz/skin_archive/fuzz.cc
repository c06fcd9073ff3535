// The skin archive (a ZIP held in memory), read whole into its files, then every file
// looked up by its name.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/duilib/internal/skin_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = DuiLib::internal::SkinArchive::Open(std::span<const std::uint8_t>(data, size));
  if (!archive.ok()) return 0;
  for (const std::string& name : archive->Names()) {
    if (archive->Find(name) == nullptr) __builtin_trap();  // listed but not found
    if (DuiLib::internal::NormalizeEntryName(name) != name) __builtin_trap();
  }
  return 0;
}
