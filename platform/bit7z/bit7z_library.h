// File: platform/bit7z/bit7z_library.h
//
// The archive kit's library handle: loads our 7z library ("7za.dll", see
// seven_zip_library.cc) from a Windows path mapped through platform/path.h.
//
//   bit7z::Bit7zLibrary lib(work_dir + u"\\7za.dll");
//   bit7z::BitExtractor extractor(lib, bit7z::BitFormat::SevenZip);
//   extractor.extract(archive, out_dir);
//
// The file is loaded only when its bytes equal the running executable's resource
// CUSTOM/103, so a damaged or replaced library fails instead of running. It is opened
// without following a link at its name (681 for one) and must be a regular file (577 for a
// pipe or a device); no more than the resource's size is read. Errors are thrown
// as BitException (codes in bit_exception.h). Reads the library file on the machine's
// drives; writes nothing. A loaded library may be used by several threads at once.
//
// What is loaded is what was checked. The stand-in loads the checked bytes themselves (the
// resource's, from memory), never the file a second time, so a file rewritten or replaced
// after its check changes nothing. On Windows LoadLibraryW loads by path, so the file must
// stay unchanged from its check to its load: the handle of the check is held, opened with
// FILE_SHARE_READ only (no write or delete sharing, so that nobody can write, rename or
// delete it meanwhile), until LoadLibraryW has returned; or the file is written, checked and
// loaded in a folder only administrators may write (the data folder's Component), not in the
// user's work folder.
#pragma once

#include <string>

#include "platform/bit7z/bit_exception.h"
#include "platform/bit7z/internal/seven_zip_abi.h"
#include "platform/bit7z/internal/shared_object.h"

namespace bit7z {

class BitExtractor;

class Bit7zLibrary {
 public:
  // Throws BitException: 126 missing file, 577 bytes differ from the resource or no regular
  // file, 681 a link at its name, 193 not loadable, 127 no entry point, or the code of a path
  // that does not map or a failed read.
  explicit Bit7zLibrary(const std::u16string& library_path);
  Bit7zLibrary(const Bit7zLibrary&) = delete;
  Bit7zLibrary& operator=(const Bit7zLibrary&) = delete;
  Bit7zLibrary(Bit7zLibrary&&) = default;
  Bit7zLibrary& operator=(Bit7zLibrary&&) = default;

 private:
  friend class BitExtractor;
  internal::SharedObject object_;
  internal::ExtractFunction extract_ = nullptr;
};

}  // namespace bit7z
