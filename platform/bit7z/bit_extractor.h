// File: platform/bit7z/bit_extractor.h
//
// The archive kit's extractor: unpacks an archive (a Windows path, or a stream already open
// on one) into a folder (a Windows path), creating the folder and writing every entry below
// it with its stored relative path. Entries that would land outside the folder (absolute
// names, drive letters, ".." with either separator) and link entries of any kind fail the
// whole extraction; so does a link anywhere on the folder's path below the drive's root, or
// one met inside it: nothing is written through a link, even one planted while the
// extraction runs. Any failed write fails it too (a full disk is not a success). What was
// written before a failure stays, inside the folder. Throws BitException on any failure
// (codes in bit_exception.h). The library must outlive the extractor. Writes only below the
// output folder.
#pragma once

#include <istream>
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
  // Reads the archive from `in_stream`, from its start; the stream stays the caller's.
  void extract(std::istream& in_stream, const std::u16string& out_dir) const;

 private:
  const Bit7zLibrary& library_;
};

}  // namespace bit7z
