// File: platform/bit7z/bit_extractor.h
//
// The archive kit's extractor: unpacks an archive (a Windows path) into a folder (a Windows
// path), creating the folder and writing every entry below it with its stored relative
// path. Entries that would land outside the folder (absolute names, drive letters, ".."
// with either separator) and link entries of any kind fail the whole extraction; what was
// written before the failure stays, inside the folder. Throws BitException on any failure
// (codes in bit_exception.h). The library must outlive the extractor. Writes only below
// the output folder.
#pragma once

#include <string>

#include "platform/bit7z/bit7z_library.h"
#include "platform/bit7z/bit_exception.h"
#include "platform/bit7z/bit_format.h"

namespace bit7z {

class BitExtractor {
 public:
  // 7z is the only format (bit_format.h), so `format` chooses nothing.
  BitExtractor(const Bit7zLibrary& library, BitFormat format);

  void extract(const std::u16string& in_file, const std::u16string& out_dir) const;

 private:
  const Bit7zLibrary& library_;
};

}  // namespace bit7z
