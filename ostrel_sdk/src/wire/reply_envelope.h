// File: ostrel_sdk/src/wire/reply_envelope.h
//
// ReplyEnvelope: the decrypted, decompressed body of the collector's reply. Four leading
// bytes (a big-endian number nothing compares), then fields with no head around them. Tag 7
// holds an encoded attribute map from name to bytes; its "detail" attribute carries the
// common.ResponsePackage as a nested message.
#pragma once

#include <cstdint>

#include "ostrel_sdk/src/wire/tag_array.h"
#include "ostrel_sdk/src/wire/tag_buffer.h"
#include "ostrel_sdk/src/wire/tag_reader.h"

namespace ostrel {

struct ReplyEnvelope {
  std::uint32_t leading;  // bytes 0 to 3
  std::int16_t tag1;      // 2, required
  std::int8_t tag2;       // optional
  std::int32_t tag3;      // optional
  std::int32_t tag4;      // required
  TagBuffer* tag5;        // required
  TagBuffer* tag6;        // required
  TagBuffer* tag7;        // required: the encoded attribute map
  std::int32_t tag8;      // optional
  TagMap* tag9;           // optional
  TagMap* tag10;          // optional
  TagMap* attributes;     // decoded from tag 7: name -> bytes ("map<string,list<char>>")
};

// Creates the attribute map of the record.
int AttributeMap_init(ReplyEnvelope* envelope);
// Allocates the record with its defaults; kTagOk, or kTagNoMemory with *envelope null.
int ReplyEnvelope_init(ReplyEnvelope** envelope);
int ReplyEnvelope_decode(ReplyEnvelope* envelope, const std::uint8_t* bytes, std::uint32_t length);
void ReplyEnvelope_free(ReplyEnvelope** envelope);

// Reads the attribute map (a Map at tag 0 of string keys and byte-list values) into the
// map's keys and values as plain bytes. An absent map gives kTagOk and no entries.
int readAttributeMap(TagReader* reader, TagMap* attributes);
// The value of the first key that is exactly "detail": kTagOk, or kTagAbsent.
int getDetailAttribute(const TagMap* attributes, const std::uint8_t** bytes, std::uint32_t* length);

}  // namespace ostrel
