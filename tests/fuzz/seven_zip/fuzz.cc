// 7z archives through our archive library, as the install flow extracts a component: the
// kit loads 7za.dll from the work folder and unpacks the archive, from a stream open on it,
// into an emptied folder. Nothing may land outside that folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <cstdlib>
#include <string>

#include "platform/bit7z/bit7z_library.h"
#include "platform/bit7z/bit_exception.h"
#include "platform/bit7z/bit_extractor.h"
#include "platform/file.h"
#include "platform/resource.h"
#include "tests/fuzz/support/fuzz_machine.h"

namespace {

constexpr char16_t kLibrary[] = u"C:\\work\\7za.dll";
constexpr char16_t kArchive[] = u"C:\\work\\app.7z";
constexpr char16_t kOutput[] = u"C:\\data\\Component\\app";

// Every entry below the drive's folder, except the ones the target writes itself.
std::size_t CountStray(const std::filesystem::path& drive, const std::filesystem::path& output) {
  std::size_t stray = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(drive, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    std::string s = p.string();
    if (s.rfind(output.string(), 0) == 0) continue;
    if (p.filename() == "7za.dll" || p.filename() == "app.7z") continue;
    if (p == output.parent_path() || p == output.parent_path().parent_path() || p.filename() == "work") continue;
    ++stray;
  }
  return stray;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string archive = [] {
    auto library = platform::FindResourceBytes(u"CUSTOM", 103);
    korvane::fuzz::WriteHostFile(korvane::fuzz::HostPath(kLibrary), library.data(), library.size());
    return korvane::fuzz::HostPath(kArchive);
  }();
  static const std::filesystem::path output = korvane::fuzz::HostPath(kOutput);
  static const std::filesystem::path drive = korvane::fuzz::HostPath(u"C:\\");
  std::error_code ec;
  std::filesystem::remove_all(output, ec);
  korvane::fuzz::WriteHostFile(archive, data, size);
  try {
    bit7z::Bit7zLibrary library(kLibrary);
    bit7z::BitExtractor extractor(library, bit7z::BitFormat::SevenZip);
    winfs::ifstream in(kArchive);
    extractor.extract(in, kOutput);
  } catch (const bit7z::BitException&) {
  }
  if (CountStray(drive, output) != 0) __builtin_trap();
  return 0;
}
