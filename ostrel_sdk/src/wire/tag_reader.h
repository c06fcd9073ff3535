// File: ostrel_sdk/src/wire/tag_reader.h
//
// TagReader: reads fields of the tagged encoding by tag from a copy of the input. The
// fields of a message stand in ascending tag order: a search for tag T passes smaller tags
// and stops, without consuming it, at a larger one, so a later search can still find it.
//
// Results: kTagOk; kTagDecodeError for malformed, truncated or missing data (the reader's
// error text says what, cut to 31 characters); kTagNoMemory when memory runs out. An absent
// optional field leaves the target unchanged and returns kTagOk. Narrower integers widen
// with their sign; a wider type than the target is a type mismatch.
//
// Every length and count comes from the input, so each is checked against what the input
// still holds before anything is copied or allocated, and nested maps and lists are skipped
// at most kMaxNesting deep.
#pragma once

#include <cstdint>

#include "ostrel_sdk/src/wire/tag_array.h"
#include "ostrel_sdk/src/wire/tag_buffer.h"
#include "ostrel_sdk/src/wire/tag_codes.h"
#include "ostrel_sdk/src/wire/tag_struct.h"

namespace ostrel {

inline constexpr int kMaxNesting = 64;

struct TagReader {
  TagBuffer* input;       // copy of the bytes being decoded
  std::uint32_t position;  // next unread byte; may pass the end after a skip
  char error[32];
  FieldHead head;  // the head last read
};

TagReader* TagReader_create();
// Copies the bytes; the position goes back to 0.
int TagReader_setInput(TagReader* reader, const void* bytes, std::int64_t n);
void TagReader_free(TagReader** reader);

// Writes the error text, cut to 31 characters as a bounded print does.
__attribute__((format(printf, 2, 3))) void TagReader_setError(TagReader* reader, const char* format, ...);

// Low-level steps.
int peekBuf(TagReader* reader, void* out, std::uint32_t n, std::uint32_t offset);
// Reads the head at the position without moving; *length is 1 or 2.
int readHead(TagReader* reader, FieldHead* head, std::uint32_t* length);
// Finds the field and moves past its head; an absent optional field gives kTagOptionalAbsent.
int seekField(TagReader* reader, std::uint8_t tag, bool required);
// Skips one value of the type; the position stands just after its head.
int skipField(TagReader* reader, std::uint8_t type);

int readChar(TagReader* reader, std::int8_t* value, std::uint8_t tag);  // always optional
int readShort(TagReader* reader, std::int16_t* value, std::uint8_t tag, bool required);
int readInt32(TagReader* reader, std::int32_t* value, std::uint8_t tag, bool required);
int readInt64(TagReader* reader, std::int64_t* value, std::uint8_t tag);  // always required
int readString(TagReader* reader, TagBuffer* value, std::uint8_t tag, bool required);
// Appends each entry's key and value fields as they stand encoded, heads included.
int readMap(TagReader* reader, TagMap* value, std::uint8_t tag, bool required);
int readByteList(TagReader* reader, TagBuffer* value, std::uint8_t tag);  // always required
// Appends each element's field as it stands encoded.
int readList(TagReader* reader, TagArray* value, std::uint8_t tag);  // always required
// A nested message at tag 0 (required), read with the message's readFrom.
int readStruct(TagReader* reader, TagStruct* message);

}  // namespace ostrel
