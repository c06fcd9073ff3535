// The tagged codec: byte forms, round trips, and every reader against malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ostrel_sdk/src/wire/tag_array.h"
#include "ostrel_sdk/src/wire/tag_buffer.h"
#include "ostrel_sdk/src/wire/tag_reader.h"
#include "ostrel_sdk/src/wire/tag_writer.h"
#include "tests/ostrel_sdk/wire_test_util.h"

namespace ostrel {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::NewBuffer;
using testing::NewWriter;
using testing::ReaderOf;
using testing::Unhex;

// A small message for nested-message tests: tag 0 an integer (required), tag 1 a text.
struct Pair {
  // PairWrite and PairRead cast a TagStruct* straight to Pair*, which only works because header is
  // the first member and so shares the Pair's address.
  TagStruct header;
  std::int32_t number;
  // PairHolder creates this buffer and frees it; PairWrite dereferences it without a check, so it
  // must be set before any write.
  TagBuffer* text;
};

// Writes the required integer at tag 0, then the text at tag 1. It returns the first code that is
// not kTagOk, so a failed integer write skips the text. writeStruct calls it between the open and
// close heads, as the framing test shows.
int PairWrite(const TagStruct* self, TagWriter* w) {
  const auto* p = reinterpret_cast<const Pair*>(self);
  int rc = writeInt32(w, p->number, 0);
  if (rc == kTagOk) rc = writeString(w, p->text->data, p->text->length, 1);
  return rc;
}

// Mirrors PairWrite in tag order: tag 0 is required and tag 1 optional, so a Pair whose text field
// is missing still decodes. Reading stops at the first failure code.
int PairRead(TagStruct* self, TagReader* r) {
  auto* p = reinterpret_cast<Pair*>(self);
  int rc = readInt32(r, &p->number, 0, true);
  if (rc == kTagOk) rc = readString(r, p->text, 1, false);
  return rc;
}

// Ties the Pair's lifetime to scope. TagStruct_init binds the name and both callbacks to the
// header, which is how writeStruct and readStruct reach PairWrite and PairRead. The destructor
// releases the header and frees the text buffer.
struct PairHolder {
  // Value-initialised, so number starts at 0 and text at null until the constructor sets it.
  Pair pair{};
  PairHolder() {
    TagStruct_init(&pair.header, "test.Pair", PairWrite, PairRead);
    pair.text = TagBuffer_create();
  }
  ~PairHolder() {
    TagStruct_release(&pair.header);
    TagBuffer_free(&pair.text);
  }
};

// Each row pins the exact bytes for a value and tag. The value pairs 127/128, -128/-129,
// 32767/32768 and 2147483647/2147483648 sit on each side of a width boundary. The rows for 5 at
// tag 14 and tag 15 show the head growing by one byte once the tag reaches 15. Zero takes a
// one-byte form with no value bytes at all.
TEST(TagWriter, IntegersTakeTheNarrowestForm) {
  const struct {
    std::int64_t value;
    std::uint8_t tag;
    const char* hex;
  } kCases[] = {
      {0, 3, "3C"},
      {127, 0, "00 7F"},
      {128, 0, "01 00 80"},
      {-1, 0, "00 FF"},
      {-128, 0, "00 80"},
      {-129, 0, "01 FF 7F"},
      {32767, 0, "01 7F FF"},
      {32768, 0, "02 00 00 80 00"},
      {-32769, 0, "02 FF FF 7F FF"},
      {2147483647, 0, "02 7F FF FF FF"},
      {2147483648LL, 0, "03 00 00 00 00 80 00 00 00"},
      {-2147483649LL, 0, "03 FF FF FF FF 7F FF FF FF"},
      {5, 14, "E0 05"},
      {0, 14, "EC"},
      {5, 15, "F0 0F 05"},
      {0, 200, "FC C8"},
      {300, 255, "F1 FF 01 2C"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.value) + " at tag " + std::to_string(c.tag));
    auto w = NewWriter();
    // writeInt64 is the reference. The narrower writers below must reproduce its bytes exactly,
    // not merely decode to the same value.
    ASSERT_EQ(writeInt64(w.get(), c.value, c.tag), kTagOk);
    EXPECT_EQ(Hex(Bytes(w.get())), c.hex);
    // Narrower writers give the same bytes for values they hold.
    if (c.value >= INT32_MIN && c.value <= INT32_MAX) {
      auto w32 = NewWriter();
      ASSERT_EQ(writeInt32(w32.get(), static_cast<std::int32_t>(c.value), c.tag), kTagOk);
      EXPECT_EQ(Hex(Bytes(w32.get())), c.hex);
    }
    // writeChar takes an int8_t, so only rows within -128..127 can be checked through it.
    if (c.value >= -128 && c.value <= 127) {
      auto w8 = NewWriter();
      ASSERT_EQ(writeChar(w8.get(), static_cast<std::int8_t>(c.value), c.tag), kTagOk);
      EXPECT_EQ(Hex(Bytes(w8.get())), c.hex);
    }
  }
}

// s255 and s256 bracket the point where strings switch from the ShortString form to LongString.
// s256 is used again as a map value to show that a long value inside a map takes the long form
// too.
TEST(TagWriter, StringsMapsAndByteLists) {
  const std::string s255(255, 'x');
  const std::string s256(256, 'y');
  // The map keeps entries in insertion order, and the expected bytes depend on "a" being written
  // before "k".
  TagMap* map = TagMap_create("string");
  ASSERT_EQ(TagMap_add(map, "a", 1, "b", 1), kTagOk);
  ASSERT_EQ(TagMap_add(map, "k", 1, s256.data(), 256), kTagOk);
  TagMap* empty = TagMap_create("string");

  const struct {
    const char* name;
    std::function<int(TagWriter*)> write;
    std::string expected;
  } kCases[] = {
      {"empty string at tag 1", [](TagWriter* w) { return writeString(w, "", 0, 1); }, Unhex("16 00")},
      {"255 bytes take ShortString", [&](TagWriter* w) { return writeString(w, s255.data(), 255, 0); },
       Unhex("06 FF") + s255},
      {"256 bytes take LongString", [&](TagWriter* w) { return writeString(w, s256.data(), 256, 0); },
       Unhex("07 00 00 01 00") + s256},
      {"empty map at tag 6", [&](TagWriter* w) { return writeMap(w, empty, 6); }, Unhex("68 0C")},
      {"map in insertion order, long value as LongString", [&](TagWriter* w) { return writeMap(w, map, 2); },
       Unhex("28 00 02 06 01 61 16 01 62 06 01 6B 17 00 00 01 00") + s256},
      {"empty byte list at tag 6", [](TagWriter* w) { return writeByteList(w, "", 0, 6); }, Unhex("6D 00 0C")},
      {"byte list of 3", [](TagWriter* w) { return writeByteList(w, "\x01\x02\x03", 3, 1); },
       Unhex("1D 00 00 03 01 02 03")},
      {"string length", [](TagWriter* w) { return writeStringLength(w, 300); }, Unhex("00 00 01 2C")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto w = NewWriter();
    // ASSERT rather than EXPECT: comparing bytes after a failed write would only add noise.
    ASSERT_EQ(c.write(w.get()), kTagOk);
    EXPECT_EQ(Hex(Bytes(w.get())), Hex(c.expected));
  }
  // TagMap_free takes the handle's address and nulls it, which the check on map below relies on.
  TagMap_free(&map);
  TagMap_free(&empty);
  EXPECT_EQ(map, nullptr);
}

// The Pair is written at tag 0 between an open head and a close head, with the fields from
// PairWrite in between.
TEST(TagWriter, StructIsFramedByOpenAndCloseAtTagZero) {
  PairHolder h;
  h.pair.number = 7;
  TagBuffer_assign(h.pair.text, "hi", 2);
  auto w = NewWriter();
  ASSERT_EQ(writeStruct(w.get(), &h.pair.header), kTagOk);
  EXPECT_EQ(Hex(Bytes(w.get())), "0A 00 07 16 02 68 69 0B");
}

// Each value is written once with writeInt64 at every tag in kTags, and a fresh reader is made for
// each read width. readInt64 must return the value unchanged. The narrower readers must widen it
// when it fits and return kTagDecodeError when it does not. For example, 32768 gives kTagOk from
// readInt32 but kTagDecodeError from readShort and readChar.
TEST(TagReader, IntegersRoundTripAndWiden) {
  const std::int64_t kValues[] = {0, 1, -1, 127, -128, 128, -129, 32767, -32768, 32768, -32769,
                                  INT32_MAX, INT32_MIN, INT32_MAX + 1LL, INT32_MIN - 1LL, INT64_MAX, INT64_MIN};
  const std::uint8_t kTags[] = {0, 14, 15, 255};
  for (std::uint8_t tag : kTags) {
    for (std::int64_t v : kValues) {
      SCOPED_TRACE(std::to_string(v) + " at tag " + std::to_string(tag));
      auto w = NewWriter();
      ASSERT_EQ(writeInt64(w.get(), v, tag), kTagOk);
      const std::string bytes = Bytes(w.get());
      // Starts at 99 so that a reader which reports kTagOk without storing would be caught.
      std::int64_t v64 = 99;
      EXPECT_EQ(readInt64(ReaderOf(bytes).get(), &v64, tag), kTagOk);
      EXPECT_EQ(v64, v);
      std::int32_t v32 = 99;
      EXPECT_EQ(readInt32(ReaderOf(bytes).get(), &v32, tag, true),
                v >= INT32_MIN && v <= INT32_MAX ? kTagOk : kTagDecodeError);
      if (v >= INT32_MIN && v <= INT32_MAX) {
        EXPECT_EQ(v32, v);
      }
      std::int16_t v16 = 99;
      EXPECT_EQ(readShort(ReaderOf(bytes).get(), &v16, tag, true), v >= -32768 && v <= 32767 ? kTagOk : kTagDecodeError);
      if (v >= -32768 && v <= 32767) {
        EXPECT_EQ(v16, v);
      }
      std::int8_t v8 = 99;
      EXPECT_EQ(readChar(ReaderOf(bytes).get(), &v8, tag), v >= -128 && v <= 127 ? kTagOk : kTagDecodeError);
      if (v >= -128 && v <= 127) {
        EXPECT_EQ(v8, v);
      }
    }
  }
}

// 100000 takes the Int32 form. readShort refuses that form rather than narrowing it, and leaves
// its target at 5. The error text is cut to 31 characters, so the tag number itself is lost.
TEST(TagReader, TypeMismatchNamesTheReader) {
  auto w = NewWriter();
  ASSERT_EQ(writeInt32(w.get(), 100000, 0), kTagOk);  // Int32
  const std::string bytes = Bytes(w.get());
  std::int16_t s = 5;
  auto r = ReaderOf(bytes);
  EXPECT_EQ(readShort(r.get(), &s, 0, true), kTagDecodeError);
  EXPECT_EQ(s, 5);
  EXPECT_STREQ(r->error, "read 'Short' type mismatch, tag");  // cut to 31 characters

  auto text = NewBuffer();
  // Bytes in an integer form are offered to readString, which must reject the type and not read
  // them as text.
  auto r2 = ReaderOf(Unhex("00 05"));
  EXPECT_EQ(readString(r2.get(), text.get(), 0, true), kTagDecodeError);
  EXPECT_STREQ(r2->error, "read 'string' type mismatch, ta");
}

// Six fields of different kinds are written in tag order (1, 2, 3, 4, 5, 200) and read back in the
// same order through one reader. The final position check proves every byte was consumed and
// nothing was skipped.
TEST(TagReader, StringsMapsListsAndByteListsRoundTrip) {
  const std::string long_text(70000, 'z');
  auto w = NewWriter();
  ASSERT_EQ(writeString(w.get(), "abc", 3, 1), kTagOk);
  // 70000 bytes needs the LongString form and is longer than 16 bits can count.
  ASSERT_EQ(writeString(w.get(), long_text.data(), static_cast<std::uint32_t>(long_text.size()), 2), kTagOk);
  TagMap* map = TagMap_create("string");
  TagMap_add(map, "k1", 2, "v1", 2);
  TagMap_add(map, "k1", 2, "", 0);  // duplicate keys stay
  ASSERT_EQ(writeMap(w.get(), map, 3), kTagOk);
  TagMap_free(&map);
  // Builds a list by hand: a List head at tag 4, then the element count as an Int32 at tag 0, then
  // the two elements, each at tag 0.
  ASSERT_EQ(writeHead(w.get(), TagType::List, 4), kTagOk);
  ASSERT_EQ(writeInt32(w.get(), 2, 0), kTagOk);
  ASSERT_EQ(writeString(w.get(), "e0", 2, 0), kTagOk);
  ASSERT_EQ(writeInt32(w.get(), 9, 0), kTagOk);
  ASSERT_EQ(writeByteList(w.get(), "\x00\xFF\x10", 3, 5), kTagOk);
  // Tag 200 needs the two-byte head. Only the first 40000 of the 70000 bytes are written.
  ASSERT_EQ(writeByteList(w.get(), long_text.data(), 40000, 200), kTagOk);

  auto r = ReaderOf(Bytes(w.get()));
  auto text = NewBuffer();
  ASSERT_EQ(readString(r.get(), text.get(), 1, true), kTagOk);
  EXPECT_EQ(Bytes(text.get()), "abc");
  ASSERT_EQ(readString(r.get(), text.get(), 2, true), kTagOk);
  EXPECT_EQ(Bytes(text.get()), long_text);
  TagMap* read_map = TagMap_create("string");
  // readMap does not decode keys and values. It stores each one's raw encoding in read_map->keys
  // and read_map->values, so both duplicate "k1" entries survive.
  ASSERT_EQ(readMap(r.get(), read_map, 3, true), kTagOk);
  ASSERT_EQ(TagMap_size(read_map), 2u);
  const std::uint8_t* e;
  std::uint32_t n;
  // Entries stay encoded, heads included.
  ASSERT_EQ(TagArray_element(read_map->keys, 1, &e, &n), kTagOk);
  EXPECT_EQ(Hex(e, n), "06 02 6B 31");
  ASSERT_EQ(TagArray_element(read_map->values, 0, &e, &n), kTagOk);
  EXPECT_EQ(Hex(e, n), "16 02 76 31");
  ASSERT_EQ(TagArray_element(read_map->values, 1, &e, &n), kTagOk);
  EXPECT_EQ(Hex(e, n), "16 00");
  TagMap_free(&read_map);
  // Elements of different types share one array, because each is kept as its encoded bytes.
  TagArray* list = TagArray_create("mixed");
  ASSERT_EQ(readList(r.get(), list, 4), kTagOk);
  ASSERT_EQ(list->count, 2u);
  ASSERT_EQ(TagArray_element(list, 0, &e, &n), kTagOk);
  EXPECT_EQ(Hex(e, n), "06 02 65 30");
  ASSERT_EQ(TagArray_element(list, 1, &e, &n), kTagOk);
  EXPECT_EQ(Hex(e, n), "00 09");
  // Asking for an index past count gives kTagNoMemory rather than a decode error.
  EXPECT_EQ(TagArray_element(list, 2, &e, &n), kTagNoMemory);
  TagArray_free(&list);
  // The text buffer is reused. Hex shows only the three new bytes, so the read replaced the
  // earlier long string rather than appending to it.
  ASSERT_EQ(readByteList(r.get(), text.get(), 5), kTagOk);
  EXPECT_EQ(Hex(text.get()), "00 FF 10");
  ASSERT_EQ(readByteList(r.get(), text.get(), 200), kTagOk);
  EXPECT_EQ(Bytes(text.get()), long_text.substr(0, 40000));
  EXPECT_EQ(r->position, r->input->length);
}

TEST(TagReader, NestedMessageRoundTripsAndIsSkippedWhole) {
  PairHolder inner;
  inner.pair.number = -5;
  TagBuffer_assign(inner.pair.text, "in", 2);
  auto nested = NewWriter();
  ASSERT_EQ(writeStruct(nested.get(), &inner.pair.header), kTagOk);
  // Tag 1 holds a message that itself contains messages; tag 2 follows it.
  auto w = NewWriter();
  // The stream is a Pair at tag 0, then at tag 1 a struct whose body is two complete Pair
  // encodings, then an integer at tag 2.
  ASSERT_EQ(writeStruct(w.get(), &inner.pair.header), kTagOk);
  ASSERT_EQ(writeHead(w.get(), TagType::StructOpen, 1), kTagOk);
  ASSERT_EQ(writeRaw(w.get(), TagWriter_bytes(nested.get()), TagWriter_length(nested.get())), kTagOk);
  ASSERT_EQ(writeRaw(w.get(), TagWriter_bytes(nested.get()), TagWriter_length(nested.get())), kTagOk);
  ASSERT_EQ(writeHead(w.get(), TagType::StructClose, 0), kTagOk);
  ASSERT_EQ(writeInt32(w.get(), 4242, 2), kTagOk);
  const std::string bytes = Bytes(w.get());

  PairHolder out;
  auto r = ReaderOf(bytes);
  // readStruct consumes only the tag 0 Pair.
  ASSERT_EQ(readStruct(r.get(), &out.pair.header), kTagOk);
  EXPECT_EQ(out.pair.number, -5);
  EXPECT_EQ(Bytes(out.pair.text), "in");
  std::int32_t v = 0;
  // To reach tag 2, the reader must skip all of tag 1, including the open and close heads of the
  // two Pairs inside it. If it stopped at the first close it finds, it would land in the middle of
  // tag 1 and miss 4242.
  ASSERT_EQ(readInt32(r.get(), &v, 2, true), kTagOk);
  EXPECT_EQ(v, 4242);
}

TEST(TagReader, OptionalAbsentKeepsTargetAndLaterTagIsFound) {
  auto w = NewWriter();
  ASSERT_EQ(writeInt32(w.get(), 77, 5), kTagOk);
  auto r = ReaderOf(Bytes(w.get()));
  std::int32_t v = 13;
  // Only tag 5 is present. Asking for optional tag 3 returns kTagOk, leaves v at 13, and consumes
  // nothing, so the later read at tag 5 still finds it.
  EXPECT_EQ(readInt32(r.get(), &v, 3, false), kTagOk);
  EXPECT_EQ(v, 13);
  EXPECT_EQ(r->position, 0u);  // nothing consumed
  // seekField shows the distinct result code that readInt32 turned into kTagOk for an optional
  // field.
  EXPECT_EQ(seekField(r.get(), 3, false), kTagOptionalAbsent);
  EXPECT_EQ(readInt32(r.get(), &v, 5, true), kTagOk);
  EXPECT_EQ(v, 77);
}

// The message "require field not exist, tag: N" is already 30 characters before the number. Tag 5
// fills it to 31, and tag 10 loses its last digit.
TEST(TagReader, RequiredAbsentFieldTextIsCutAt31Characters) {
  const struct {
    std::uint8_t tag;
    const char* text;
  } kCases[] = {
      {5, "require field not exist, tag: 5"},
      {10, "require field not exist, tag: 1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag);
    // The reader meets tag 200 first, which is past both wanted tags, so the wanted field counts
    // as missing.
    auto r = ReaderOf(Unhex("F0 C8 05"));  // tag 200
    std::int32_t v = 0;
    EXPECT_EQ(readInt32(r.get(), &v, c.tag, true), kTagDecodeError);
    EXPECT_STREQ(r->error, c.text);
    EXPECT_EQ(std::strlen(r->error), 31u);
  }
}

// A LongString exactly at kMaxStringLength decodes in full.
TEST(TagReader, LongStringLimitIs100MiB) {
  std::string at_limit = Unhex("07 06 40 00 00");
  at_limit.append(kMaxStringLength, 'q');
  auto text = NewBuffer();
  auto r = ReaderOf(at_limit);
  EXPECT_EQ(readString(r.get(), text.get(), 0, true), kTagOk);
  EXPECT_EQ(text->length, kMaxStringLength);

  // The length field here is past the limit while only two bytes follow it. The reader fails on
  // the size check, as its error text shows, before it can reach the shortage.
  auto over = ReaderOf(Unhex("07 06 40 00 01 71 71"));
  EXPECT_EQ(readString(over.get(), text.get(), 0, true), kTagDecodeError);
  EXPECT_STREQ(over->error, "invalid string size, tag: 0, si");
}

// Each reader against input that is cut short or lies about its lengths: the exact code,
// no crash, no read outside the input (the sanitizer build checks that).
TEST(TagReader, MalformedInputGivesDecodeError) {
  using Read = std::function<int(TagReader*)>;
  // These targets are shared by every row of the table below. Each row gets a fresh reader, but
  // the targets may hold whatever an earlier row left in them.
  auto text = NewBuffer();
  TagMap* map = TagMap_create("string");
  TagArray* list = TagArray_create("x");
  PairHolder pair;
  std::int8_t c8;
  std::int16_t c16;
  std::int32_t c32;
  std::int64_t c64;
  // Each lambda binds one reader and its target at tag 0 (read_int32_tag1 uses tag 1). The table
  // can then pair any input with any reader, and each row needs only its bytes and the expected
  // error text.
  const Read read_char = [&](TagReader* r) { return readChar(r, &c8, 0); };
  const Read read_short = [&](TagReader* r) { return readShort(r, &c16, 0, true); };
  const Read read_int32 = [&](TagReader* r) { return readInt32(r, &c32, 0, true); };
  const Read read_int32_tag1 = [&](TagReader* r) { return readInt32(r, &c32, 1, true); };
  const Read read_int64 = [&](TagReader* r) { return readInt64(r, &c64, 0); };
  const Read read_string = [&](TagReader* r) { return readString(r, text.get(), 0, true); };
  const Read read_map = [&](TagReader* r) { return readMap(r, map, 0, true); };
  const Read read_list = [&](TagReader* r) { return readList(r, list, 0); };
  const Read read_bytes = [&](TagReader* r) { return readByteList(r, text.get(), 0); };
  const Read read_struct = [&](TagReader* r) { return readStruct(r, &pair.pair.header); };

  // The rows read through read_int32_tag1 put a malformed value at tag 0. Skipping it must give up
  // and report tag 1 missing, rather than jump by a bad length or wrap its position.
  const struct {
    const char* name;
    std::string input;
    Read read;
    const char* error;  // the text the reader leaves (31 characters at most)
  } kCases[] = {
      {"empty input", "", read_int32, "require field not exist, tag: 0"},
      {"Char without its byte", Unhex("00"), read_char, "buffer overflow when peekBuf, o"},
      {"Short cut short", Unhex("01 00"), read_short, "buffer overflow when peekBuf, o"},
      {"Int32 cut short", Unhex("02 00 00 01"), read_int32, "buffer overflow when peekBuf, o"},
      {"Int64 cut short", Unhex("03 00 00 00 00 00"), read_int64, "buffer overflow when peekBuf, o"},
      {"two-byte head without its tag", Unhex("F0"), read_int32, "require field not exist, tag: 0"},
      {"ShortString longer than the input", Unhex("06 05 61"), read_string, "buffer overflow when peekBuf, o"},
      {"LongString without its length", Unhex("07 00 00"), read_string, "buffer overflow when peekBuf, o"},
      {"LongString of 4 GiB", Unhex("07 FF FF FF FF 61"), read_string, "invalid string size, tag: 0, si"},
      {"map with negative count", Unhex("08 00 FF"), read_map, "invalid map, tag: 0, size: -1"},
      {"map count beyond its entries", Unhex("08 02 7F FF FF FF 06 01 61 16 01 62"), read_map,
       "buffer overflow when peekBuf, o"},
      {"map value running past the end", Unhex("08 00 01 06 01 61 16 09 62"), read_map,
       "buffer overflow when peekBuf, o"},
      {"map of the wrong type", Unhex("09 0C"), read_map, "read 'map' type mismatch, tag: "},
      {"list with negative count", Unhex("09 00 FE"), read_list, "invalid size, tag: 0, type: 0, "},
      {"list count beyond its elements", Unhex("09 02 7F FF FF FF 00 01"), read_list,
       "buffer overflow when peekBuf, o"},
      {"list of the wrong type", Unhex("08 0C"), read_list, "read 'vector' type mismatch, ta"},
      {"byte list of the wrong type", Unhex("06 00"), read_bytes, "type mismatch, tag: 0, type: 6"},
      {"byte list inner head not Char", Unhex("0D 06 0C"), read_bytes, "type mismatch, tag: 0, type: 13"},
      {"byte list with negative length", Unhex("0D 00 00 FF"), read_bytes, "invalid size, tag: 0, type: 0, "},
      {"byte list longer than the input", Unhex("0D 00 00 10 01 02"), read_bytes,
       "buffer overflow when peekBuf, o"},
      {"byte list of 2 GiB", Unhex("0D 00 02 7F FF FF FF 01"), read_bytes, "buffer overflow when peekBuf, o"},
      {"struct of the wrong type", Unhex("02 00 00 00 01"), read_struct, "read 'struct' type mismatch, ta"},
      {"struct never closed", Unhex("0A 00 01 16 00"), read_struct, "buffer overflow when peekBuf, o"},
      {"skipping type 14", Unhex("0E 12 00 05"), read_int32_tag1, "require field not exist, tag: 1"},
      {"skipping a byte list whose inner head is not Char", Unhex("0D 06 0C 12 00 05"), read_int32_tag1,
       "require field not exist, tag: 1"},
      {"skipping a byte list with negative length", Unhex("0D 00 00 FF 12 00 05"), read_int32_tag1,
       "require field not exist, tag: 1"},
      // A wrapped position would land on the head again and loop for ever.
      {"skipping a LongString of 4 GiB", Unhex("07 FF FF FF FB 12 00 05"), read_int32_tag1,
       "require field not exist, tag: 1"},
      {"skipping a huge map count", Unhex("08 02 7F FF FF FF 12 00 05"), read_int32_tag1,
       "require field not exist, tag: 1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto r = ReaderOf(c.input);
    // Every row must fail with exactly kTagDecodeError and leave exactly the given
    // 31-character-or-shorter text.
    EXPECT_EQ(c.read(r.get()), kTagDecodeError);
    EXPECT_STREQ(r->error, c.error);
  }
  TagMap_free(&map);
  TagArray_free(&list);
}

TEST(TagReader, MalformedValueBeforeOptionalFieldMakesItAbsent) {
  // Type 15 is not a type the skipper knows, so nothing after it can be reached.
  auto r = ReaderOf(Unhex("0F 12 00 05"));  // type 15 at tag 0
  std::int32_t v = 3;
  // For an optional field this is not a failure: the call returns kTagOk and v stays 3. The error
  // text still records why the skip stopped.
  EXPECT_EQ(readInt32(r.get(), &v, 1, false), kTagOk);
  EXPECT_EQ(v, 3);
  EXPECT_STREQ(r->error, "skipField with invalid type, ty");
}

TEST(TagReader, DeepNestingFailsWithoutExhaustingTheStack) {
  // 200,000 maps, each the value of the one before: far deeper than any message.
  std::string input;
  // Each piece is a map head with a count of 1 and an empty key. Its value is the next piece, so
  // the depth grows by one per iteration.
  for (int i = 0; i < 200000; ++i) input += Unhex("08 00 01 06 00");  // map, count 1, key ""
  input += Unhex("1C");                                                 // innermost value 0
  input += Unhex("12 00 05");
  auto r = ReaderOf(input);
  std::int32_t v = 0;
  // Both skipping (the search for tag 1) and reading the outer map must end in kTagDecodeError
  // rather than crash.
  EXPECT_EQ(readInt32(r.get(), &v, 1, true), kTagDecodeError);
  TagMap* map = TagMap_create("string");
  auto r2 = ReaderOf(input);
  EXPECT_EQ(readMap(r2.get(), map, 0, true), kTagDecodeError);
  TagMap_free(&map);
}

// capacity counts the terminating zero byte, so an empty buffer already has capacity 1.
TEST(TagBuffer, GrowsByDoublingAndStaysZeroTerminated) {
  TagBuffer* b = TagBuffer_create();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->length, 0u);
  EXPECT_EQ(b->capacity, 1u);
  EXPECT_EQ(b->data[0], 0);
  ASSERT_EQ(TagBuffer_append(b, "abc", 3), kTagOk);
  EXPECT_EQ(b->capacity, 7u);  // room for 2 x 3 bytes
  // The buffer grows to twice the new length plus the terminator: 3 + 4 = 7 bytes, 2 × 7 + 1 = 15.
  ASSERT_EQ(TagBuffer_append(b, "defg", 4), kTagOk);
  EXPECT_EQ(b->capacity, 15u);
  EXPECT_STREQ(reinterpret_cast<char*>(b->data), "abcdefg");
  // reserve(100) makes room for 100 bytes plus the terminator, giving 101. The smaller reserve
  // after it does not shrink the buffer.
  ASSERT_EQ(TagBuffer_reserve(b, 100), kTagOk);
  EXPECT_EQ(b->capacity, 101u);
  ASSERT_EQ(TagBuffer_reserve(b, 10), kTagOk);
  EXPECT_EQ(b->capacity, 101u);
  ASSERT_EQ(TagBuffer_assign(b, "xy", 2), kTagOk);
  EXPECT_EQ(b->length, 2u);
  EXPECT_STREQ(reinterpret_cast<char*>(b->data), "xy");
  // A length of -1 is refused with kTagNoMemory, and the contents stay "xy".
  EXPECT_EQ(TagBuffer_append(b, "z", -1), kTagNoMemory);
  EXPECT_EQ(TagBuffer_assign(nullptr, "z", 1), kTagNoMemory);
  EXPECT_EQ(b->length, 2u);
  // TagBuffer_free nulls the handle it is given, which is why the second call sees null.
  TagBuffer_free(&b);
  EXPECT_EQ(b, nullptr);
  TagBuffer_free(&b);  // a null handle is ignored
}

// The capacity numbers pin the array's growth steps for its offsets and its byte store. The empty
// element sits between two others and still reads back empty, so an element's bounds never bleed
// into its neighbours.
TEST(TagArray, KeepsElementsBackToBack) {
  TagArray* a = TagArray_create("string");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->label, "string");
  ASSERT_EQ(TagArray_push_back(a, "abc", 3), kTagOk);
  EXPECT_EQ(a->offsets_capacity, 8u);
  EXPECT_EQ(a->store_capacity, 6u);
  ASSERT_EQ(TagArray_push_back(a, "", 0), kTagOk);
  EXPECT_EQ(a->offsets_capacity, 24u);
  ASSERT_EQ(TagArray_push_back(a, "defg", 4), kTagOk);
  EXPECT_EQ(a->store_capacity, 20u);
  EXPECT_EQ(a->count, 3u);
  const char* kWant[] = {"abc", "", "defg"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::uint8_t* e;
    std::uint32_t n;
    ASSERT_EQ(TagArray_element(a, i, &e, &n), kTagOk);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e), n), kWant[i]);
  }
  // Null data with a non-zero length is refused, and count stays at 3.
  EXPECT_EQ(TagArray_push_back(a, nullptr, 2), kTagNoMemory);
  EXPECT_EQ(a->count, 3u);
  TagArray_free(&a);
  EXPECT_EQ(a, nullptr);
}

}  // namespace
}  // namespace ostrel
