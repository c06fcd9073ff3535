/*
 * Encodes tagged messages into a writer's buffer, each call appending one complete field.
 * writeHead lays down the type and tag. The integer writers fall through to the narrowest type
 * that holds the value, while strings, maps and byte lists put a length or count before their
 * bytes. writeStruct encodes a nested message in a separate writer before framing it with
 * StructOpen and StructClose.
 */
#include "ostrel_sdk/src/wire/tag_writer.h"

#include <cstdlib>

namespace ostrel {
namespace {

int AppendBigEndian(TagWriter* writer, std::uint64_t value, int bytes) {
  std::uint8_t out[8];
  // Bytes go most significant first, so 300 over two bytes gives 01 2C, the order the reader's
  // BigEndian undoes.
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
  return TagBuffer_append(writer->buffer, out, bytes);
}

}  // namespace

TagWriter* TagWriter_create() {
  auto* writer = static_cast<TagWriter*>(std::calloc(1, sizeof(TagWriter)));
  if (writer == nullptr) return nullptr;
  writer->buffer = TagBuffer_create();
  if (writer->buffer == nullptr) {
    std::free(writer);
    return nullptr;
  }
  return writer;
}

// The data stays zero-terminated and belongs to the writer; a later append may reallocate it.
const std::uint8_t* TagWriter_bytes(const TagWriter* writer) { return writer->buffer->data; }
std::uint32_t TagWriter_length(const TagWriter* writer) { return writer->buffer->length; }

void TagWriter_free(TagWriter** writer) {
  if (writer == nullptr || *writer == nullptr) return;
  TagBuffer_free(&(*writer)->buffer);
  std::free(*writer);
  *writer = nullptr;
}

int writeHead(TagWriter* writer, TagType type, std::uint8_t tag) {
  if (writer == nullptr) return kTagNoMemory;
  const auto code = static_cast<std::uint8_t>(type);
  // The head is recorded as the last one written, as the reader does.
  writer->head = FieldHead{code, tag};
  // Nibble 15 is the escape for a second tag byte, so only tags 0 to 14 fit the one-byte form; tag
  // 20 with Int32 gives F2 14.
  if (tag < 15) {
    const std::uint8_t b = static_cast<std::uint8_t>((tag << 4) | code);
    return TagBuffer_append(writer->buffer, &b, 1);
  }
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(0xF0 | code), tag};
  return TagBuffer_append(writer->buffer, b, 2);
}

int writeChar(TagWriter* writer, std::int8_t value, std::uint8_t tag) {
  // A zero costs only the head, and the reader turns it back into 0 for any integer width.
  if (value == 0) return writeHead(writer, TagType::Zero, tag);
  int rc = writeHead(writer, TagType::Char, tag);
  if (rc != kTagOk) return rc;
  return AppendBigEndian(writer, static_cast<std::uint8_t>(value), 1);
}

int writeShort(TagWriter* writer, std::int16_t value, std::uint8_t tag) {
  // Each integer writer hands values in the narrower range down the chain. So writeInt64(300) ends
  // as a Short head plus 01 2C, and writeInt64(0) as a Zero head.
  if (value >= -128 && value <= 127) return writeChar(writer, static_cast<std::int8_t>(value), tag);
  int rc = writeHead(writer, TagType::Short, tag);
  if (rc != kTagOk) return rc;
  // Casting to unsigned first keeps the two's-complement bits, so -200 is written FF 38.
  return AppendBigEndian(writer, static_cast<std::uint16_t>(value), 2);
}

int writeInt32(TagWriter* writer, std::int32_t value, std::uint8_t tag) {
  if (value >= -32768 && value <= 32767) return writeShort(writer, static_cast<std::int16_t>(value), tag);
  int rc = writeHead(writer, TagType::Int32, tag);
  if (rc != kTagOk) return rc;
  return AppendBigEndian(writer, static_cast<std::uint32_t>(value), 4);
}

int writeInt64(TagWriter* writer, std::int64_t value, std::uint8_t tag) {
  if (value >= INT32_MIN && value <= INT32_MAX) return writeInt32(writer, static_cast<std::int32_t>(value), tag);
  int rc = writeHead(writer, TagType::Int64, tag);
  if (rc != kTagOk) return rc;
  return AppendBigEndian(writer, static_cast<std::uint64_t>(value), 8);
}

int writeStringLength(TagWriter* writer, std::uint32_t length) {
  if (writer == nullptr) return kTagNoMemory;
  // This uses the same 256 threshold as the type choice in writeString, so a ShortString gets one
  // length byte and a LongString four.
  return AppendBigEndian(writer, length, length < 256 ? 1 : 4);
}

int writeString(TagWriter* writer, const void* bytes, std::uint32_t length, std::uint8_t tag) {
  if (bytes == nullptr && length > 0) return kTagNoMemory;
  int rc = writeHead(writer, length < 256 ? TagType::ShortString : TagType::LongString, tag);
  if (rc == kTagOk) rc = writeStringLength(writer, length);
  if (rc == kTagOk) rc = TagBuffer_append(writer->buffer, bytes, length);
  return rc;
}

int writeMap(TagWriter* writer, const TagMap* map, std::uint8_t tag) {
  if (map == nullptr || map->keys == nullptr || map->values == nullptr) return kTagNoMemory;
  const std::uint32_t count = TagMap_size(map);
  // Keys and values must pair up, and the count is written as a signed 32-bit field.
  if (count != map->values->count || count > INT32_MAX) return kTagNoMemory;
  int rc = writeHead(writer, TagType::Map, tag);
  if (rc == kTagOk) rc = writeInt32(writer, static_cast<std::int32_t>(count), 0);
  for (std::uint32_t i = 0; rc == kTagOk && i < count; ++i) {
    const std::uint8_t* key;
    const std::uint8_t* value;
    std::uint32_t key_length, value_length;
    rc = TagArray_element(map->keys, i, &key, &key_length);
    if (rc == kTagOk) rc = TagArray_element(map->values, i, &value, &value_length);
    // Keys go at tag 0 and values at tag 1, each as a string of the stored bytes.
    if (rc == kTagOk) rc = writeString(writer, key, key_length, 0);
    if (rc == kTagOk) rc = writeString(writer, value, value_length, 1);
  }
  return rc;
}

int writeByteList(TagWriter* writer, const void* bytes, std::uint32_t length, std::uint8_t tag) {
  if ((bytes == nullptr && length > 0) || length > INT32_MAX) return kTagNoMemory;
  int rc = writeHead(writer, TagType::ByteList, tag);
  const std::uint8_t inner = 0x00;  // a Char head with tag 0 and no value
  if (rc == kTagOk) rc = TagBuffer_append(writer->buffer, &inner, 1);
  // The size follows as an integer field at tag 0, narrowed like any other integer; lengths above
  // INT32_MAX were refused above because it is signed 32-bit.
  if (rc == kTagOk) rc = writeInt32(writer, static_cast<std::int32_t>(length), 0);
  if (rc == kTagOk) rc = TagBuffer_append(writer->buffer, bytes, length);
  return rc;
}

int writeStruct(TagWriter* writer, const TagStruct* message) {
  if (writer == nullptr || message == nullptr || message->writeTo == nullptr) return kTagNoMemory;
  // The fields are written to a scratch writer first, so a failing writeTo appends nothing to this
  // writer.
  TagWriter* fields = TagWriter_create();
  if (fields == nullptr) return kTagNoMemory;
  int rc = message->writeTo(message, fields);
  // Both frame heads use tag 0, where readStruct looks for the nested message.
  if (rc == kTagOk) rc = writeHead(writer, TagType::StructOpen, 0);
  if (rc == kTagOk) rc = TagBuffer_append(writer->buffer, fields->buffer->data, fields->buffer->length);
  if (rc == kTagOk) rc = writeHead(writer, TagType::StructClose, 0);
  TagWriter_free(&fields);
  return rc;
}

// No head or length is added around the bytes.
int writeRaw(TagWriter* writer, const void* bytes, std::uint32_t length) {
  if (writer == nullptr) return kTagNoMemory;
  return TagBuffer_append(writer->buffer, bytes, length);
}

}  // namespace ostrel
