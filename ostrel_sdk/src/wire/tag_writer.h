// File: ostrel_sdk/src/wire/tag_writer.h
//
// TagWriter: appends fields in the tagged encoding to its buffer. Integers take the
// narrowest of Zero, Char, Short, Int32 and Int64 that holds their value; strings shorter
// than 256 bytes take a one-byte length.
//
// Every write returns kTagOk, or kTagNoMemory on allocation failure or an invalid argument.
#pragma once

#include <cstdint>

#include "ostrel_sdk/src/wire/tag_array.h"
#include "ostrel_sdk/src/wire/tag_buffer.h"
#include "ostrel_sdk/src/wire/tag_codes.h"
#include "ostrel_sdk/src/wire/tag_struct.h"

namespace ostrel {

struct TagWriter {
  TagBuffer* buffer;  // receives the output
  FieldHead head;     // the head last written
};

TagWriter* TagWriter_create();
const std::uint8_t* TagWriter_bytes(const TagWriter* writer);
std::uint32_t TagWriter_length(const TagWriter* writer);
void TagWriter_free(TagWriter** writer);

int writeHead(TagWriter* writer, TagType type, std::uint8_t tag);
int writeChar(TagWriter* writer, std::int8_t value, std::uint8_t tag);
int writeShort(TagWriter* writer, std::int16_t value, std::uint8_t tag);
int writeInt32(TagWriter* writer, std::int32_t value, std::uint8_t tag);
int writeInt64(TagWriter* writer, std::int64_t value, std::uint8_t tag);
int writeString(TagWriter* writer, const void* bytes, std::uint32_t length, std::uint8_t tag);
int writeStringLength(TagWriter* writer, std::uint32_t length);
// The map's elements are raw texts; entries in insertion order, keys at tag 0, values at 1.
int writeMap(TagWriter* writer, const TagMap* map, std::uint8_t tag);
int writeByteList(TagWriter* writer, const void* bytes, std::uint32_t length, std::uint8_t tag);
// StructOpen (tag 0), the message's fields, StructClose (tag 0).
int writeStruct(TagWriter* writer, const TagStruct* message);
// Appends bytes that are already encoded (the elements of a List field).
int writeRaw(TagWriter* writer, const void* bytes, std::uint32_t length);

}  // namespace ostrel
