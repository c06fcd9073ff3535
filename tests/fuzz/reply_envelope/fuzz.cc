// The reply envelope (the collector's decrypted, decompressed reply body), then the
// response package in its "detail" attribute, as the uploader reads them.
#include <cstddef>
#include <cstdint>

#include "ostrel_sdk/src/wire/reply_envelope.h"
#include "ostrel_sdk/src/wire/response_package.h"
#include "ostrel_sdk/src/wire/tag_codes.h"
#include "ostrel_sdk/src/wire/tag_reader.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ReplyEnvelope* envelope = nullptr;
  if (ReplyEnvelope_init(&envelope) != kTagOk) return 0;
  if (ReplyEnvelope_decode(envelope, data, static_cast<std::uint32_t>(size)) == kTagOk) {
    const std::uint8_t* detail = nullptr;
    std::uint32_t length = 0;
    if (getDetailAttribute(envelope->attributes, &detail, &length) == kTagOk) {
      TagReader* reader = TagReader_create();
      TagReader_setInput(reader, detail, length);
      ResponsePackage* response = ResponsePackage_new();
      if (response != nullptr) readStruct(reader, &response->header);
      ResponsePackage_free(&response);
      TagReader_free(&reader);
    }
  }
  ReplyEnvelope_free(&envelope);
  return 0;
}
