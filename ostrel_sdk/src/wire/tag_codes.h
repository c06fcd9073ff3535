// File: ostrel_sdk/src/wire/tag_codes.h
//
// Result codes and type codes of the tagged encoding that every message to and from the
// collector uses. A message is a run of fields in ascending tag order; each field is a head
// (type code and tag) followed by its value.
#pragma once

#include <cstdint>

namespace ostrel {

// Result codes shared by the codec, the messages and the compressors.
inline constexpr int kTagOk = 0;
inline constexpr int kTagAbsent = -1;        // attribute absent, gzip failure
inline constexpr int kTagDecodeError = -3;   // malformed or missing data
inline constexpr int kTagNoMemory = -5;      // allocation failure or invalid argument
inline constexpr int kTagOptionalAbsent = -6;  // only between the field search and the readers

enum class TagType : std::uint8_t {
  Char = 0,
  Short = 1,
  Int32 = 2,
  Int64 = 3,
  Float = 4,
  Double = 5,
  ShortString = 6,
  LongString = 7,
  Map = 8,
  List = 9,
  StructOpen = 10,
  StructClose = 11,
  Zero = 12,
  ByteList = 13,
};

// A LongString longer than this is refused by the reader.
inline constexpr std::uint32_t kMaxStringLength = 104857600;

}  // namespace ostrel

namespace ostrel {

// Head of a field: its type code and tag.
struct FieldHead {
  std::uint8_t type;
  std::uint8_t tag;
};

}  // namespace ostrel
