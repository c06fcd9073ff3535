/*
 * Gives event.EventRecord its encode and decode callbacks, its allocation and its release.
 * EventRecord_init registers WriteTo and ReadFrom on the record's TagStruct header, so generic
 * code that holds only a TagStruct* reaches them. Both walk the fields in tag order and stop at
 * the first failing call, returning that call's code. Records come from calloc, so any field init
 * does not set starts at zero or null.
 */
#include "ostrel_sdk/src/wire/event_record.h"

#include <cstdlib>

#include "ostrel_sdk/src/wire/tag_reader.h"
#include "ostrel_sdk/src/wire/tag_writer.h"

namespace ostrel {
namespace {

int WriteText(TagWriter* w, const TagBuffer* text, std::uint8_t tag) {
  return writeString(w, text->data, text->length, tag);
}

// The reinterpret_cast relies on header being the first member of EventRecord. Each step runs only
// while rc is still kTagOk, so the caller gets the first error code.
int WriteTo(const TagStruct* self, TagWriter* w) {
  const auto* r = reinterpret_cast<const EventRecord*>(self);
  int rc = WriteText(w, r->tag0, 0);
  if (rc == kTagOk) rc = WriteText(w, r->tag1, 1);
  if (rc == kTagOk) rc = WriteText(w, r->tag2, 2);
  if (rc == kTagOk) rc = WriteText(w, r->code, 3);
  if (rc == kTagOk) rc = writeInt32(w, r->tag4, 4);
  if (rc == kTagOk) rc = writeMap(w, r->params, 5);
  // tag6 is written straight from its packed store and length, with no per-element boundaries.
  if (rc == kTagOk) rc = writeByteList(w, r->tag6->store, r->tag6->store_length, 6);
  if (rc == kTagOk) rc = writeInt64(w, r->time_ms, 7);
  if (rc == kTagOk) rc = writeChar(w, r->tag8 ? 1 : 0, 8);
  if (rc == kTagOk) rc = writeInt32(w, r->tag9, 9);
  if (rc == kTagOk) rc = WriteText(w, r->tag10, 10);
  return rc;
}

// Only code (3) is read as required here; time (7) goes through readInt64 with no required flag.
// Tag 6 is never read: the reader goes from tag 5 straight to tag 7.
int ReadFrom(TagStruct* self, TagReader* in) {
  auto* r = reinterpret_cast<EventRecord*>(self);
  int rc = readString(in, r->tag0, 0, false);
  if (rc == kTagOk) rc = readString(in, r->tag1, 1, false);
  if (rc == kTagOk) rc = readString(in, r->tag2, 2, false);
  if (rc == kTagOk) rc = readString(in, r->code, 3, true);
  if (rc == kTagOk) rc = readInt32(in, &r->tag4, 4, false);
  if (rc == kTagOk) rc = readMap(in, r->params, 5, false);
  if (rc == kTagOk) rc = readInt64(in, &r->time_ms, 7);
  // tag8 is a bool but readChar fills an int8_t, so the value passes through flag. If an earlier
  // read failed, readChar is skipped and tag8 keeps its current value.
  std::int8_t flag = r->tag8 ? 1 : 0;
  if (rc == kTagOk) rc = readChar(in, &flag, 8);
  r->tag8 = flag != 0;
  if (rc == kTagOk) rc = readShort(in, &r->tag9, 9, false);
  if (rc == kTagOk) rc = readString(in, r->tag10, 10, false);
  return rc;
}

}  // namespace

// On any allocation failure, EventRecord_free releases the partly built record and nulls *record,
// so the caller gets either a complete record or null.
int EventRecord_init(EventRecord** record) {
  if (record == nullptr) return kTagNoMemory;
  auto* r = static_cast<EventRecord*>(std::calloc(1, sizeof(EventRecord)));
  *record = r;
  if (r == nullptr) return kTagNoMemory;
  // These defaults are what WriteTo sends unless the caller changes them: Char 1 at tag 8 and 1 at
  // tag 9.
  r->tag8 = true;
  r->tag9 = 1;
  if (TagStruct_init(&r->header, "event.EventRecord", WriteTo, ReadFrom) != kTagOk ||
      (r->tag0 = TagBuffer_create()) == nullptr || (r->tag1 = TagBuffer_create()) == nullptr ||
      (r->tag2 = TagBuffer_create()) == nullptr || (r->code = TagBuffer_create()) == nullptr ||
      (r->params = TagMap_create("string")) == nullptr ||
      (r->tag6 = TagArray_create("char")) == nullptr ||
      (r->tag10 = TagBuffer_create()) == nullptr) {
    EventRecord_free(record);
    return kTagNoMemory;
  }
  return kTagOk;
}

void EventRecord_free(EventRecord** record) {
  if (record == nullptr || *record == nullptr) return;
  EventRecord* r = *record;
  TagStruct_release(&r->header);
  TagBuffer_free(&r->tag0);
  TagBuffer_free(&r->tag1);
  TagBuffer_free(&r->tag2);
  TagBuffer_free(&r->code);
  TagMap_free(&r->params);
  TagArray_free(&r->tag6);
  TagBuffer_free(&r->tag10);
  std::free(r);
  *record = nullptr;
}

}  // namespace ostrel
