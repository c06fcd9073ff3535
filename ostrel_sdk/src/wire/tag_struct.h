// File: ostrel_sdk/src/wire/tag_struct.h
//
// TagStruct: the header every message record begins with. A message record is a
// standard-layout struct whose first member is this header, so a pointer to the record and
// to its header convert into each other.
#pragma once

namespace ostrel {

struct TagReader;
struct TagWriter;

struct TagStruct {
  char* name;  // the message's name, e.g. "event.EventRecord"
  // Appends the message's fields (no head around them); returns a result code.
  int (*writeTo)(const TagStruct* self, TagWriter* writer);
  // Reads the fields from a reader standing at the first one; returns a result code.
  int (*readFrom)(TagStruct* self, TagReader* reader);
};

}  // namespace ostrel

namespace ostrel {

// Fills the header (copying the name); kTagOk or kTagNoMemory.
int TagStruct_init(TagStruct* header, const char* name,
                   int (*write_to)(const TagStruct*, TagWriter*),
                   int (*read_from)(TagStruct*, TagReader*));
// Frees the name.
void TagStruct_release(TagStruct* header);

}  // namespace ostrel
