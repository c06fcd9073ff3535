// File: ostrel_sdk/src/wire/event_record.h
//
// event.EventRecord: one analytics event (its code, time and parameters) as the collector
// reads it. Fields by tag; the ones this system leaves at their defaults keep tag names.
#pragma once

#include <cstdint>

#include "ostrel_sdk/src/wire/tag_array.h"
#include "ostrel_sdk/src/wire/tag_buffer.h"
#include "ostrel_sdk/src/wire/tag_struct.h"

namespace ostrel {

struct EventRecord {
  TagStruct header;
  TagBuffer* tag0;
  TagBuffer* tag1;
  TagBuffer* tag2;
  TagBuffer* code;        // 3, required
  std::int32_t tag4;      // 0
  TagMap* params;         // 5, text to text
  TagArray* tag6;         // "char", written as an empty byte list, not read
  std::int64_t time_ms;   // 7, required: whole seconds x 1000
  bool tag8;              // true, written as Char 0 or 1
  std::int16_t tag9;      // 1, written with writeInt32
  TagBuffer* tag10;
};

// Allocates the record with its defaults; kTagOk, or kTagNoMemory with *record null.
int EventRecord_init(EventRecord** record);
void EventRecord_free(EventRecord** record);

}  // namespace ostrel
