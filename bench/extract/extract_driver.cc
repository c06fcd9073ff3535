// korvane-extract-bench: unpacks one 7z archive with the installer's archive library, as the
// install flow does: the 7-Zip library is written from the resources into the work folder
// and loaded from there.
//
//   korvane-extract-bench ARCHIVE OUT_DIR      (host paths; the machine is $KORVANE_MACHINE)
//
// Exit 0 on success, 1 with the library's message when the extraction failed.
#include <cstdio>
#include <string>
#include <system_error>

#include "installer/seven_zip_dll.h"
#include "installer/work_folder.h"
#include "platform/bit7z/bit7z_library.h"
#include "platform/bit7z/bit_exception.h"
#include "platform/bit7z/bit_extractor.h"
#include "platform/file.h"
#include "platform/path.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvane-extract-bench ARCHIVE OUT_DIR\n");
    return 2;
  }
  const std::u16string archive = platform::ToWindowsPath(argv[1]);
  const std::u16string out_dir = platform::ToWindowsPath(argv[2]);
  if (archive.empty() || out_dir.empty()) {
    std::fprintf(stderr, "korvane-extract-bench: a path lies on no drive of the machine\n");
    return 2;
  }
  const std::u16string work_dir = WorkFolderPath();
  std::error_code ec;
  winfs::create_directories(work_dir, ec);
  WriteSevenZipLibrary(work_dir);
  try {
    bit7z::Bit7zLibrary library(work_dir + u"\\7za.dll");
    bit7z::BitExtractor extractor(library, bit7z::BitFormat::SevenZip);
    extractor.extract(archive, out_dir);
  } catch (const bit7z::BitException& e) {
    std::fprintf(stderr, "korvane-extract-bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
