/*
 * Decodes tagged messages from the reader's own copy of the input, moving a single position
 * forward. readHead and peekBuf are the bounds-checked primitives. seekField passes smaller tags
 * through Skip until it reaches the wanted tag, and each typed reader then takes the value after
 * the head. Skip walks any value, recursing through SkipFields for maps and lists and through
 * SkipToStructEnd for nested messages, which lets TakeField copy whole encoded fields into a
 * TagArray. readStruct cuts a nested message's fields into a second reader for the message's
 * readFrom, and each failure writes a short text into the reader's error field.
 */
#include "ostrel_sdk/src/wire/tag_reader.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ostrel {
namespace {

// Turns a type code into the byte that heads carry, for comparison with head.type.
constexpr auto T(TagType type) { return static_cast<std::uint8_t>(type); }

// This is the single overflow report; each out-of-bounds read returns kTagDecodeError through
// here.
int Overflow(TagReader* reader) {
  TagReader_setError(reader, "buffer overflow when peekBuf, over %u.", reader->input->length);
  return kTagDecodeError;
}

// Moves forward without wrapping around; past the end the next read reports the overflow.
void Advance(TagReader* reader, std::uint64_t n) {
  // The sum is taken in 64 bits. For example, position 10 with n = 4294967295 gives 4294967305,
  // which is kept as 4294967295.
  const std::uint64_t to = reader->position + n;
  reader->position = to > std::numeric_limits<std::uint32_t>::max()
                         ? std::numeric_limits<std::uint32_t>::max()
                         : static_cast<std::uint32_t>(to);
}

bool Holds(const TagReader* reader, std::uint64_t n) {
  // Computing in 64 bits means position plus n cannot wrap.
  return static_cast<std::uint64_t>(reader->position) + n <= reader->input->length;
}

// Bytes are read most significant first, so 01 2C gives 300.
std::uint64_t BigEndian(const std::uint8_t* bytes, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | bytes[i];
  return v;
}

int Skip(TagReader* reader, std::uint8_t type, int depth);

// Skips up to and including the StructClose that ends the nested message whose StructOpen
// head has just been passed; *close_at is where that closing head starts.
int SkipToStructEnd(TagReader* reader, int depth, std::uint32_t* close_at) {
  // The StructOpen just passed counts as 1. Each further StructOpen adds one and each StructClose
  // takes one away, so nested messages are crossed in this loop without recursion.
  std::uint64_t open = 1;
  for (;;) {
    FieldHead head;
    std::uint32_t length;
    int rc = readHead(reader, &head, &length);
    if (rc != kTagOk) return rc;
    // readHead does not move, so this is where the head starts; for the matching StructClose it
    // becomes *close_at.
    const std::uint32_t start = reader->position;
    Advance(reader, length);
    if (head.type == T(TagType::StructOpen)) {
      ++open;
    } else if (head.type == T(TagType::StructClose)) {
      if (--open == 0) {
        if (close_at != nullptr) *close_at = start;
        return kTagOk;
      }
    } else {
      // Other values are skipped one level deeper, so maps and lists inside the message count
      // toward kMaxNesting.
      rc = Skip(reader, head.type, depth + 1);
      if (rc != kTagOk) return rc;
    }
  }
}

// The fields of a map (2 x count) or a list (count), each head read, passed and skipped.
int SkipFields(TagReader* reader, std::int64_t fields, int depth) {
  for (std::int64_t i = 0; i < fields; ++i) {
    FieldHead head;
    std::uint32_t length;
    int rc = readHead(reader, &head, &length);
    if (rc != kTagOk) return rc;
    // The head is passed before Skip, because Skip expects the position to stand just after the
    // head.
    Advance(reader, length);
    rc = Skip(reader, head.type, depth + 1);
    if (rc != kTagOk) return rc;
  }
  return kTagOk;
}

int Skip(TagReader* reader, std::uint8_t type, int depth) {
  // depth grows by one per level of map, list or struct elements; past 64 the input is refused
  // instead of recursing further.
  if (depth > kMaxNesting) {
    TagReader_setError(reader, "skipField nested over %d.", kMaxNesting);
    return kTagDecodeError;
  }
  switch (static_cast<TagType>(type)) {
    // Fixed-width values are passed without being read; a truncated value shows up at the next
    // read.
    case TagType::Char: Advance(reader, 1); return kTagOk;
    case TagType::Short: Advance(reader, 2); return kTagOk;
    case TagType::Int32:
    case TagType::Float: Advance(reader, 4); return kTagOk;
    case TagType::Int64:
    case TagType::Double: Advance(reader, 8); return kTagOk;
    case TagType::ShortString: {
      std::uint8_t n;
      // The one-byte length follows the head. It is peeked, then the length byte and that many
      // bytes are passed, so length 3 moves the position by 4.
      int rc = peekBuf(reader, &n, 1, 0);
      if (rc != kTagOk) return rc;
      Advance(reader, 1 + static_cast<std::uint64_t>(n));
      return kTagOk;
    }
    case TagType::LongString: {
      std::uint8_t b[4];
      int rc = peekBuf(reader, b, 4, 0);
      if (rc != kTagOk) return rc;
      // Four length bytes plus the length are passed. A length beyond the input leaves the
      // position past the end.
      Advance(reader, 4 + BigEndian(b, 4));
      return kTagOk;
    }
    case TagType::Map:
    case TagType::List: {
      std::int32_t count = 0;
      // The element count is itself a field with tag 0, read as an integer of any width up to
      // Int32.
      int rc = readInt32(reader, &count, 0, true);
      if (rc != kTagOk) return rc;
      // A zero or negative count skips nothing.
      if (count <= 0) return kTagOk;
      // A map holds a key field and a value field per entry, so count 3 means 6 fields. The
      // product is formed in 64 bits.
      return SkipFields(reader, static_cast<TagType>(type) == TagType::Map ? 2 * std::int64_t{count} : count, depth);
    }
    // The StructOpen head has been passed, so this walks to its matching StructClose.
    case TagType::StructOpen: return SkipToStructEnd(reader, depth, nullptr);
    case TagType::StructClose:
    // StructClose and Zero heads carry no value.
    case TagType::Zero: return kTagOk;
    case TagType::ByteList: {
      // A byte list is an inner Char head with no value, then a count field at tag 0, then that
      // many raw bytes, mirroring writeByteList.
      FieldHead inner;
      std::uint32_t length;
      int rc = readHead(reader, &inner, &length);
      if (rc != kTagOk) return rc;
      Advance(reader, length);
      if (inner.type != T(TagType::Char)) {
        TagReader_setError(reader, "skipField with invalid type, type value: %d, %d.", 13, inner.type);
        return kTagDecodeError;
      }
      std::int32_t n = 0;
      rc = readInt32(reader, &n, 0, true);
      if (rc != kTagOk) return rc;
      if (n < 0) {
        TagReader_setError(reader, "skipField with invalid size: %d.", n);
        return kTagDecodeError;
      }
      Advance(reader, static_cast<std::uint64_t>(n));
      return kTagOk;
    }
  }
  // Reached for any code outside the TagType values, such as 14 or 15 from a head's low nibble.
  TagReader_setError(reader, "skipField with invalid type, type value:%d.", type);
  return kTagDecodeError;
}

// The field search of seekField: on success the position stays at the found head.
int Search(TagReader* reader, std::uint8_t tag, std::uint32_t* head_length) {
  for (;;) {
    FieldHead head;
    int rc = readHead(reader, &head, head_length);
    if (rc != kTagOk) return rc;
    // Success leaves the position at the head, so seekField can pass it by its length.
    if (head.tag == tag) return kTagOk;
    // Tags ascend, so a larger tag means the wanted one is absent, and that head is left
    // unconsumed for a later search. A StructClose ends the current message.
    if (head.tag > tag || head.type == T(TagType::StructClose)) {
      TagReader_setError(reader, "tag %d not found", tag);
      return kTagDecodeError;
    }
    Advance(reader, *head_length);
    // Each passed field is skipped starting from depth 0.
    rc = Skip(reader, head.type, 0);
    if (rc != kTagOk) return rc;
  }
}

// Reads an integer value of the found type; accepted are Zero and the types up to widest.
int ReadInteger(TagReader* reader, std::uint8_t tag, bool required, TagType widest,
                const char* name, std::int64_t* value, bool* found) {
  *found = false;
  // Readers that are always required or always optional pass that fixed choice here.
  int rc = seekField(reader, tag, required);
  // An absent optional field returns kTagOk with *found false, so the caller leaves its target
  // untouched.
  if (rc == kTagOptionalAbsent) return kTagOk;
  if (rc != kTagOk) return rc;
  const std::uint8_t type = reader->head.type;
  // Zero is the writer's encoding of the value 0 for every integer width and carries no bytes.
  if (type == T(TagType::Zero)) {
    *value = 0;
    *found = true;
    return kTagOk;
  }
  // Type codes run from Char 0 to Int64 3, so widest caps the width. A Float (4) or a string type
  // is refused just like a wider integer.
  if (type > T(widest)) {
    TagReader_setError(reader, "read '%s' type mismatch, tag: %d, get type: %d.", name, tag, type);
    return kTagDecodeError;
  }
  const int width = 1 << type;  // Char 1, Short 2, Int32 4, Int64 8
  std::uint8_t bytes[8];
  rc = peekBuf(reader, bytes, static_cast<std::uint32_t>(width), 0);
  if (rc != kTagOk) return rc;
  Advance(reader, static_cast<std::uint64_t>(width));
  const std::uint64_t raw = BigEndian(bytes, width);
  switch (width) {
    // Each width is sign-extended from its own size, so a Short with bytes FF 38 reads as -200.
    case 1: *value = static_cast<std::int8_t>(raw); break;
    case 2: *value = static_cast<std::int16_t>(raw); break;
    case 4: *value = static_cast<std::int32_t>(raw); break;
    default: *value = static_cast<std::int64_t>(raw); break;
  }
  *found = true;
  return kTagOk;
}

// Copies n bytes at the position into the target, after checking that the input holds them.
int TakeBytes(TagReader* reader, TagBuffer* target, std::uint64_t n) {
  // A length larger than what remains is refused before TagBuffer_assign allocates anything.
  if (!Holds(reader, n)) return Overflow(reader);
  int rc = TagBuffer_assign(target, reader->input->data + reader->position, static_cast<std::int64_t>(n));
  if (rc != kTagOk) return rc;
  Advance(reader, n);
  return kTagOk;
}

// Passes one complete field (head and value) and appends its encoded bytes to the list.
int TakeField(TagReader* reader, TagArray* target) {
  // This is the field's first head byte; the copied range runs from here to wherever Skip leaves
  // the position.
  const std::uint32_t start = reader->position;
  FieldHead head;
  std::uint32_t length;
  int rc = readHead(reader, &head, &length);
  if (rc != kTagOk) return rc;
  Advance(reader, length);
  // Depth 1 is used because the field sits inside a map or list.
  rc = Skip(reader, head.type, 1);
  if (rc != kTagOk) return rc;
  // Skip may have moved past the end without reading, for example on a truncated Int64, so the
  // range is checked before copying.
  if (reader->position > reader->input->length) return Overflow(reader);
  // Both ends lie within the input here. For example, a ShortString field with a one-byte head at
  // position 5 holding two bytes copies positions 5 to 8: head, length byte and two bytes.
  return TagArray_push_back(target, reader->input->data + start, reader->position - start);
}

}  // namespace

void TagReader_setError(TagReader* reader, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // vsnprintf writes at most 31 characters plus the terminator into the 32-byte field.
  std::vsnprintf(reader->error, sizeof(reader->error), format, args);
  va_end(args);
}

TagReader* TagReader_create() {
  // calloc leaves the position at 0, the error text empty and the head zeroed.
  auto* reader = static_cast<TagReader*>(std::calloc(1, sizeof(TagReader)));
  if (reader == nullptr) return nullptr;
  reader->input = TagBuffer_create();
  if (reader->input == nullptr) {
    std::free(reader);
    return nullptr;
  }
  return reader;
}

int TagReader_setInput(TagReader* reader, const void* bytes, std::int64_t n) {
  if (reader == nullptr) return kTagNoMemory;
  int rc = TagBuffer_assign(reader->input, bytes, n);
  // A failed copy leaves the position where it was.
  if (rc == kTagOk) reader->position = 0;
  return rc;
}

void TagReader_free(TagReader** reader) {
  if (reader == nullptr || *reader == nullptr) return;
  TagBuffer_free(&(*reader)->input);
  std::free(*reader);
  *reader = nullptr;
}

int peekBuf(TagReader* reader, void* out, std::uint32_t n, std::uint32_t offset) {
  // The offset lets readHead look at the second head byte without moving. The 64-bit sum keeps a
  // saturated position from wrapping.
  if (static_cast<std::uint64_t>(reader->position) + offset + n > reader->input->length) {
    return Overflow(reader);
  }
  std::memcpy(out, reader->input->data + reader->position + offset, n);
  return kTagOk;
}

int readHead(TagReader* reader, FieldHead* head, std::uint32_t* length) {
  std::uint8_t first;
  int rc = peekBuf(reader, &first, 1, 0);
  if (rc != kTagOk) return rc;
  // The low nibble is the type and the high nibble the tag, so byte 0x26 is a ShortString with tag
  // 2.
  head->type = first & 0x0F;
  head->tag = first >> 4;
  *length = 1;
  // Tag nibble 15 escapes to a full tag byte after the first, so F2 14 is an Int32 with tag 20.
  if (head->tag == 15) {
    rc = peekBuf(reader, &head->tag, 1, 1);
    if (rc != kTagOk) return rc;
    *length = 2;
  }
  // The head is kept so the typed readers can check the type of the field seekField found.
  reader->head = *head;
  return kTagOk;
}

int seekField(TagReader* reader, std::uint8_t tag, bool required) {
  std::uint32_t length = 0;
  // Any failure of the search, including a truncated input, counts as not found. For an optional
  // field the error text stays set but the result is kTagOptionalAbsent.
  if (Search(reader, tag, &length) == kTagOk) {
    Advance(reader, length);
    return kTagOk;
  }
  if (!required) return kTagOptionalAbsent;
  TagReader_setError(reader, "require field not exist, tag: %d", tag);
  return kTagDecodeError;
}

// Nesting is counted from 0 for this public entry point.
int skipField(TagReader* reader, std::uint8_t type) { return Skip(reader, type, 0); }

int readChar(TagReader* reader, std::int8_t* value, std::uint8_t tag) {
  std::int64_t v;
  bool found;
  int rc = ReadInteger(reader, tag, false, TagType::Char, "Char", &v, &found);
  // The value is narrowed back only after ReadInteger has limited the type to this width, so the
  // cast keeps it intact.
  if (rc == kTagOk && found) *value = static_cast<std::int8_t>(v);
  return rc;
}

int readShort(TagReader* reader, std::int16_t* value, std::uint8_t tag, bool required) {
  std::int64_t v;
  bool found;
  int rc = ReadInteger(reader, tag, required, TagType::Short, "Short", &v, &found);
  if (rc == kTagOk && found) *value = static_cast<std::int16_t>(v);
  return rc;
}

int readInt32(TagReader* reader, std::int32_t* value, std::uint8_t tag, bool required) {
  std::int64_t v;
  bool found;
  int rc = ReadInteger(reader, tag, required, TagType::Int32, "Int32", &v, &found);
  if (rc == kTagOk && found) *value = static_cast<std::int32_t>(v);
  return rc;
}

int readInt64(TagReader* reader, std::int64_t* value, std::uint8_t tag) {
  std::int64_t v;
  bool found;
  int rc = ReadInteger(reader, tag, true, TagType::Int64, "Int64", &v, &found);
  if (rc == kTagOk && found) *value = v;
  return rc;
}

int readString(TagReader* reader, TagBuffer* value, std::uint8_t tag, bool required) {
  int rc = seekField(reader, tag, required);
  if (rc == kTagOptionalAbsent) return kTagOk;
  if (rc != kTagOk) return rc;
  const std::uint8_t type = reader->head.type;
  // A ShortString has one length byte, so it holds at most 255 bytes.
  if (type == T(TagType::ShortString)) {
    std::uint8_t n;
    rc = peekBuf(reader, &n, 1, 0);
    if (rc != kTagOk) return rc;
    Advance(reader, 1);
    return TakeBytes(reader, value, n);
  }
  if (type == T(TagType::LongString)) {
    std::uint8_t b[4];
    rc = peekBuf(reader, b, 4, 0);
    if (rc != kTagOk) return rc;
    const auto n = static_cast<std::uint32_t>(BigEndian(b, 4));
    // The kMaxStringLength cap applies before TakeBytes checks the length against the remaining
    // input.
    if (n > kMaxStringLength) {
      TagReader_setError(reader, "invalid string size, tag: %d, size: %d", tag, static_cast<std::int32_t>(n));
      return kTagDecodeError;
    }
    Advance(reader, 4);
    return TakeBytes(reader, value, n);
  }
  TagReader_setError(reader, "read 'string' type mismatch, tag: %d, get type: %d.", tag, type);
  return kTagDecodeError;
}

int readMap(TagReader* reader, TagMap* value, std::uint8_t tag, bool required) {
  if (value == nullptr) return kTagNoMemory;
  int rc = seekField(reader, tag, required);
  if (rc == kTagOptionalAbsent) return kTagOk;
  if (rc != kTagOk) return rc;
  if (reader->head.type != T(TagType::Map)) {
    TagReader_setError(reader, "read 'map' type mismatch, tag: %d, get type: %d.", tag, reader->head.type);
    return kTagDecodeError;
  }
  std::int32_t count = 0;
  // The entry count is a tag-0 integer field right after the Map head.
  rc = readInt32(reader, &count, 0, true);
  if (rc != kTagOk) return rc;
  if (count < 0) {
    TagReader_setError(reader, "invalid map, tag: %d, size: %d", tag, count);
    return kTagDecodeError;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    // Key and value are each stored as whole encoded fields, heads included, pushed one after the
    // other.
    rc = TakeField(reader, value->keys);
    if (rc == kTagOk) rc = TakeField(reader, value->values);
    if (rc != kTagOk) return rc;
  }
  return kTagOk;
}

int readByteList(TagReader* reader, TagBuffer* value, std::uint8_t tag) {
  int rc = seekField(reader, tag, true);
  if (rc != kTagOk) return rc;
  if (reader->head.type != T(TagType::ByteList)) {
    TagReader_setError(reader, "type mismatch, tag: %d, type: %d", tag, reader->head.type);
    return kTagDecodeError;
  }
  FieldHead inner;
  std::uint32_t length;
  // The inner head must be a Char with no value; it only marks the element type.
  rc = readHead(reader, &inner, &length);
  if (rc != kTagOk) return rc;
  Advance(reader, length);
  if (inner.type != T(TagType::Char)) {
    TagReader_setError(reader, "type mismatch, tag: %d, type: %d, %d", tag, 13, inner.type);
    return kTagDecodeError;
  }
  std::int32_t n = 0;
  rc = readInt32(reader, &n, 0, true);
  if (rc != kTagOk) return rc;
  if (n < 0) {
    TagReader_setError(reader, "invalid size, tag: %d, type: %d, %d, size: %d", tag, reader->head.type,
             inner.type, n);
    return kTagDecodeError;
  }
  // TakeBytes refuses a size beyond what the input still holds, before allocating.
  return TakeBytes(reader, value, static_cast<std::uint64_t>(n));
}

int readList(TagReader* reader, TagArray* value, std::uint8_t tag) {
  if (value == nullptr) return kTagNoMemory;
  int rc = seekField(reader, tag, true);
  if (rc != kTagOk) return rc;
  if (reader->head.type != T(TagType::List)) {
    TagReader_setError(reader, "read 'vector' type mismatch, tag: %d, get type: %d.", tag, reader->head.type);
    return kTagDecodeError;
  }
  std::int32_t count = 0;
  rc = readInt32(reader, &count, 0, true);
  if (rc != kTagOk) return rc;
  if (count < 0) {
    TagReader_setError(reader, "invalid size, tag: %d, type: %d, size: %d", tag, reader->head.type, count);
    return kTagDecodeError;
  }
  // Each element is copied as its encoded field, so nested values stay undecoded.
  for (std::int32_t i = 0; i < count; ++i) {
    rc = TakeField(reader, value);
    if (rc != kTagOk) return rc;
  }
  return kTagOk;
}

int readStruct(TagReader* reader, TagStruct* message) {
  if (message == nullptr || message->readFrom == nullptr) return kTagNoMemory;
  // Nested messages sit at tag 0, matching writeStruct.
  int rc = seekField(reader, 0, true);
  if (rc != kTagOk) return rc;
  if (reader->head.type != T(TagType::StructOpen)) {
    TagReader_setError(reader, "read 'struct' type mismatch, tag: %d, get type: %d.", 0, reader->head.type);
    return kTagDecodeError;
  }
  // The position stands just after the StructOpen head, at the message's first field.
  const std::uint32_t start = reader->position;
  std::uint32_t close_at = start;
  // Walking to the matching StructClose first checks that the message is complete and finds its
  // end, and leaves the outer position after the close.
  rc = SkipToStructEnd(reader, 0, &close_at);
  if (rc != kTagOk) return rc;
  TagReader* fields = TagReader_create();
  if (fields == nullptr) return kTagNoMemory;
  // The sub-reader gets a copy of only the fields, without the closing head, so readFrom's
  // searches end at the end of that input.
  rc = TagReader_setInput(fields, reader->input->data + start, close_at - start);
  if (rc == kTagOk) rc = message->readFrom(message, fields);
  // The sub-reader is freed whatever readFrom returned, and its error text is not carried over to
  // the outer reader.
  TagReader_free(&fields);
  return rc;
}

}  // namespace ostrel
