// File: platform/bit7z/bit_format.h
//
// Archive formats an extractor can be created for. The installer only ever unpacks 7z.
#pragma once

namespace bit7z {

enum class BitFormat {
  SevenZip,
};

}  // namespace bit7z
