// The tagged codec's reader. The first byte holds the number of read steps (low 4 bits)
// and which message to decode afterwards (high 4 bits); the step bytes follow, then the
// encoded bytes. A step byte: bits 0-2 the reader (char, short, int32, int64, string, map,
// byte list, list), bit 3 required, bits 4-7 the tag. Every step runs on one reader, so
// the searches pass and leave fields as a real message's reads do.
#include <cstddef>
#include <cstdint>

#include "ostrel_sdk/src/wire/event_record.h"
#include "ostrel_sdk/src/wire/request_package.h"
#include "ostrel_sdk/src/wire/response_package.h"
#include "ostrel_sdk/src/wire/tag_array.h"
#include "ostrel_sdk/src/wire/tag_buffer.h"
#include "ostrel_sdk/src/wire/tag_codes.h"
#include "ostrel_sdk/src/wire/tag_reader.h"

using namespace ostrel;

namespace {

void RunSteps(TagReader* reader, const std::uint8_t* steps, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t tag = steps[i] >> 4;
    bool required = (steps[i] & 8) != 0;
    switch (steps[i] & 7) {
      case 0: {
        std::int8_t v = 0;
        readChar(reader, &v, tag);
        break;
      }
      case 1: {
        std::int16_t v = 0;
        readShort(reader, &v, tag, required);
        break;
      }
      case 2: {
        std::int32_t v = 0;
        readInt32(reader, &v, tag, required);
        break;
      }
      case 3: {
        std::int64_t v = 0;
        readInt64(reader, &v, tag);
        break;
      }
      case 4: {
        TagBuffer* v = TagBuffer_create();
        readString(reader, v, tag, required);
        TagBuffer_free(&v);
        break;
      }
      case 5: {
        TagMap* v = TagMap_create("string");
        readMap(reader, v, tag, required);
        TagMap_free(&v);
        break;
      }
      case 6: {
        TagBuffer* v = TagBuffer_create();
        readByteList(reader, v, tag);
        TagBuffer_free(&v);
        break;
      }
      default: {
        TagArray* v = TagArray_create("string");
        readList(reader, v, tag);
        TagArray_free(&v);
        break;
      }
    }
  }
}

void DecodeMessage(int which, const std::uint8_t* bytes, std::size_t size) {
  TagReader* reader = TagReader_create();
  TagReader_setInput(reader, bytes, static_cast<std::int64_t>(size));
  if (which == 1) {
    RequestPackage* package = nullptr;
    if (RequestPackage_init(&package) == kTagOk) package->header.readFrom(&package->header, reader);
    RequestPackage_free(&package);
  } else if (which == 2) {
    EventRecord* record = nullptr;
    if (EventRecord_init(&record) == kTagOk) readStruct(reader, &record->header);
    EventRecord_free(&record);
  } else {
    ResponsePackage* response = ResponsePackage_new();
    if (response != nullptr) response->header.readFrom(&response->header, reader);
    ResponsePackage_free(&response);
  }
  TagReader_free(&reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t steps = data[0] & 15;
  if (size < 1 + steps) return 0;
  const std::uint8_t* bytes = data + 1 + steps;
  std::size_t length = size - 1 - steps;

  TagReader* reader = TagReader_create();
  TagReader_setInput(reader, bytes, static_cast<std::int64_t>(length));
  RunSteps(reader, data + 1, steps);
  TagReader_free(&reader);
  if ((data[0] >> 4) % 4 != 0) DecodeMessage((data[0] >> 4) % 4, bytes, length);
  return 0;
}
