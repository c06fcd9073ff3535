#include "ostrel_sdk/src/report/event_package.h"

#include <chrono>
#include <cstring>

#include "ostrel_sdk/src/report/body_cipher.h"
#include "ostrel_sdk/src/wire/request_package.h"
#include "ostrel_sdk/src/wire/event_record.h"
#include "ostrel_sdk/src/wire/reply_envelope.h"
#include "ostrel_sdk/src/wire/tag_reader.h"
#include "ostrel_sdk/src/wire/tag_writer.h"

namespace ostrel {
namespace {

std::int64_t NowWholeSecondsMs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count() * 1000;
}

}  // namespace

RequestPackage* MakeEventPackage(const std::string& code, const ParamMap& params,
                                 const std::string& app_key) {
  EventRecord* record = nullptr;
  if (EventRecord_init(&record) != kTagOk) return nullptr;
  int rc = TagBuffer_assign(record->code, code.data(), static_cast<std::int64_t>(::strnlen(code.c_str(), code.size())));
  record->time_ms = NowWholeSecondsMs();
  for (auto it = params.begin(); rc == kTagOk && it != params.end(); ++it) {
    rc = TagMap_add(record->params, it->first.data(), static_cast<std::int64_t>(it->first.size()),
                    it->second.data(), static_cast<std::int64_t>(it->second.size()));
  }
  TagWriter* writer = rc == kTagOk ? TagWriter_create() : nullptr;
  if (writer != nullptr) rc = writeStruct(writer, &record->header);
  EventRecord_free(&record);
  RequestPackage* package = nullptr;
  if (writer == nullptr || rc != kTagOk || RequestPackage_init(&package) != kTagOk ||
      FillRequestHeader(package, app_key) != kTagOk ||
      TagArray_push_back(package->events, TagWriter_bytes(writer), TagWriter_length(writer)) != kTagOk) {
    RequestPackage_free(&package);
  }
  TagWriter_free(&writer);
  return package;
}

ResponsePackage* DecodeResponseBody(const TagBuffer* body) {
  TagBuffer* plain = DecryptBody(body);
  if (plain == nullptr) return nullptr;
  ReplyEnvelope* envelope = nullptr;
  int rc = ReplyEnvelope_init(&envelope);
  if (rc == kTagOk) rc = ReplyEnvelope_decode(envelope, plain->data, plain->length);
  TagBuffer_free(&plain);
  const std::uint8_t* detail = nullptr;
  std::uint32_t detail_length = 0;
  if (rc == kTagOk) rc = getDetailAttribute(envelope->attributes, &detail, &detail_length);
  TagReader* reader = rc == kTagOk ? TagReader_create() : nullptr;
  if (reader != nullptr) rc = TagReader_setInput(reader, detail, detail_length);
  ReplyEnvelope_free(&envelope);
  ResponsePackage* response = nullptr;
  if (reader != nullptr && rc == kTagOk) {
    response = ResponsePackage_new();
    if (response != nullptr && readStruct(reader, &response->header) != kTagOk) {
      ResponsePackage_free(&response);
    }
  }
  TagReader_free(&reader);
  return response;
}

}  // namespace ostrel
