/*
 * Decodes the collector's reply envelope in two passes and finds its "detail" attribute.
 * ReplyEnvelope_decode skips four leading bytes and reads tags 1 to 10 from the rest. It then
 * points the same reader at the tag 7 bytes and fills a fresh attribute map through
 * readAttributeMap. getDetailAttribute scans that map for the entry named "detail". The record
 * owns every buffer and map it points to, and ReplyEnvelope_free releases them all.
 */
#include "ostrel_sdk/src/wire/reply_envelope.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ostrel_sdk/src/wire/tag_codes.h"

namespace ostrel {

// This assigns without freeing, so any existing map must be freed first, as decode does before it
// calls this.
int AttributeMap_init(ReplyEnvelope* envelope) {
  envelope->attributes = TagMap_create("map<string,list<char>>");
  return envelope->attributes == nullptr ? kTagNoMemory : kTagOk;
}

int ReplyEnvelope_init(ReplyEnvelope** envelope) {
  if (envelope == nullptr) return kTagNoMemory;
  auto* e = static_cast<ReplyEnvelope*>(std::calloc(1, sizeof(ReplyEnvelope)));
  *envelope = e;
  if (e == nullptr) return kTagNoMemory;
  // tag1 starts at 2; because tag 1 is required, a successful decode always overwrites it.
  e->tag1 = 2;
  if (AttributeMap_init(e) != kTagOk || (e->tag5 = TagBuffer_create()) == nullptr ||
      (e->tag6 = TagBuffer_create()) == nullptr || (e->tag7 = TagBuffer_create()) == nullptr ||
      (e->tag9 = TagMap_create("string")) == nullptr ||
      (e->tag10 = TagMap_create("string")) == nullptr) {
    ReplyEnvelope_free(envelope);
    return kTagNoMemory;
  }
  return kTagOk;
}

int ReplyEnvelope_decode(ReplyEnvelope* envelope, const std::uint8_t* bytes, std::uint32_t length) {
  // Null bytes are accepted only with length 0, and that length then fails the next check as
  // kTagDecodeError.
  if (envelope == nullptr || (bytes == nullptr && length > 0)) return kTagNoMemory;
  if (length < 4) return kTagDecodeError;
  TagReader* in = TagReader_create();
  if (in == nullptr) return kTagNoMemory;
  // The reader sees only what follows the four leading bytes; for example, a 20-byte body gives it
  // bytes 4 to 19, which is 16 bytes.
  int rc = TagReader_setInput(in, bytes + 4, length - 4);
  if (rc == kTagOk) rc = readShort(in, &envelope->tag1, 1, true);
  if (rc == kTagOk) rc = readChar(in, &envelope->tag2, 2);
  if (rc == kTagOk) rc = readInt32(in, &envelope->tag3, 3, false);
  if (rc == kTagOk) rc = readInt32(in, &envelope->tag4, 4, true);
  if (rc == kTagOk) rc = readString(in, envelope->tag5, 5, true);
  if (rc == kTagOk) rc = readString(in, envelope->tag6, 6, true);
  if (rc == kTagOk) rc = readByteList(in, envelope->tag7, 7);
  if (rc == kTagOk) rc = readInt32(in, &envelope->tag8, 8, false);
  if (rc == kTagOk) rc = readMap(in, envelope->tag9, 9, false);
  if (rc == kTagOk) rc = readMap(in, envelope->tag10, 10, false);
  if (rc != kTagOk) {
    // A field that fails ends decoding there; the leading number is kept only once the
    // fields are read.
    TagReader_free(&in);
    return rc;
  }
  // The same reader is pointed at tag 7's bytes to decode the nested attribute map. The old map is
  // dropped and recreated so that entries from an earlier decode do not pile up.
  rc = TagReader_setInput(in, envelope->tag7->data, envelope->tag7->length);
  if (rc == kTagOk) {
    TagMap_free(&envelope->attributes);
    rc = AttributeMap_init(envelope);
  }
  if (rc == kTagOk) rc = readAttributeMap(in, envelope->attributes);
  TagReader_free(&in);
  // Big-endian assembly: bytes 00 00 01 2C give 300. This is stored even when reading the
  // attribute map failed.
  envelope->leading = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                      (std::uint32_t{bytes[2]} << 8) | bytes[3];
  return rc;
}

void ReplyEnvelope_free(ReplyEnvelope** envelope) {
  if (envelope == nullptr || *envelope == nullptr) return;
  ReplyEnvelope* e = *envelope;
  TagMap_free(&e->attributes);
  TagBuffer_free(&e->tag5);
  TagBuffer_free(&e->tag6);
  TagBuffer_free(&e->tag7);
  TagMap_free(&e->tag9);
  TagMap_free(&e->tag10);
  std::free(e);
  *envelope = nullptr;
}

// Expects a Map head at tag 0, an Int32 count, then count pairs, each a string at tag 0 and a byte
// list at tag 1. The two scratch buffers are reused for every pair; TagMap_add copies their bytes
// into the map, so freeing them afterwards leaves the entries intact.
int readAttributeMap(TagReader* reader, TagMap* attributes) {
  if (reader == nullptr || attributes == nullptr) return kTagNoMemory;
  int rc = seekField(reader, 0, false);
  if (rc == kTagOptionalAbsent) return kTagOk;
  if (rc != kTagOk) return rc;
  if (reader->head.type != static_cast<std::uint8_t>(TagType::Map)) {
    TagReader_setError(reader, "read 'map' type mismatch, tag: %d, get type: %d.", 0, reader->head.type);
    return kTagDecodeError;
  }
  std::int32_t count = 0;
  rc = readInt32(reader, &count, 0, true);
  if (rc != kTagOk) return rc;
  // A negative count is rejected. A count of 0 adds nothing and returns kTagOk.
  if (count < 0) {
    TagReader_setError(reader, "invalid map, tag: %d, size: %d", 0, count);
    return kTagDecodeError;
  }
  TagBuffer* key = TagBuffer_create();
  TagBuffer* value = TagBuffer_create();
  if (key == nullptr || value == nullptr) rc = kTagNoMemory;
  for (std::int32_t i = 0; rc == kTagOk && i < count; ++i) {
    rc = readString(reader, key, 0, true);
    if (rc == kTagOk) rc = readByteList(reader, value, 1);
    if (rc == kTagOk) rc = TagMap_add(attributes, key->data, key->length, value->data, value->length);
  }
  TagBuffer_free(&key);
  TagBuffer_free(&value);
  return rc;
}

// The scan runs in insertion order, so when "detail" occurs twice the first one wins. A match
// needs both length 6 and equal bytes, so "details" does not match. The returned pointer aims into
// the map's value store and stays valid only while the map is unchanged.
int getDetailAttribute(const TagMap* attributes, const std::uint8_t** bytes, std::uint32_t* length) {
  const std::uint32_t n = TagMap_size(attributes);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint8_t* key;
    std::uint32_t key_length;
    // A failed key lookup ends the search as kTagAbsent instead of skipping that entry.
    if (TagArray_element(attributes->keys, i, &key, &key_length) != kTagOk) return kTagAbsent;
    if (key_length == 6 && std::memcmp(key, "detail", 6) == 0) {
      return TagArray_element(attributes->values, i, bytes, length) == kTagOk ? kTagOk : kTagAbsent;
    }
  }
  return kTagAbsent;
}

}  // namespace ostrel
