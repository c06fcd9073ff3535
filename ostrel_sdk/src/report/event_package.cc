/*
 * Builds a request package by filling an EventRecord, serializing its header with a TagWriter, and
 * pushing those bytes as the single element of the package's event list. Decodes replies by
 * decrypting the body, decoding the reply envelope, and reading the "detail" attribute into a
 * ResponsePackage header. Each intermediate record is held by an owner and reset once the next
 * step has its input, and a failed step returns null.
 */
#include "ostrel_sdk/src/report/event_package.h"

#include <chrono>
#include <cstring>

#include "ostrel_sdk/src/report/body_cipher.h"
#include "ostrel_sdk/src/wire/request_package.h"
#include "ostrel_sdk/src/wire/event_record.h"
#include "ostrel_sdk/src/wire/owners.h"
#include "ostrel_sdk/src/wire/reply_envelope.h"
#include "ostrel_sdk/src/wire/tag_reader.h"
#include "ostrel_sdk/src/wire/tag_writer.h"

namespace ostrel {
namespace {

std::int64_t NowWholeSecondsMs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // Truncates to whole seconds before scaling, so 12.345 s becomes 12000.
  return std::chrono::duration_cast<std::chrono::seconds>(now).count() * 1000;
}

}  // namespace

RequestPackage* MakeEventPackage(const std::string& code, const ParamMap& params,
                                 const std::string& app_key) {
  EventRecord* made = nullptr;
  if (EventRecord_init(&made) != kTagOk) return nullptr;
  OwnedEventRecord record(made);
  // strnlen stops at the first zero byte, so a code of "ab", zero, "c" is stored as "ab".
  int rc = TagBuffer_assign(record->code, code.data(), static_cast<std::int64_t>(::strnlen(code.c_str(), code.size())));
  record->time_ms = NowWholeSecondsMs();
  // rc gates the loop, so the first failed add stops the remaining adds and every later step.
  for (auto it = params.begin(); rc == kTagOk && it != params.end(); ++it) {
    rc = TagMap_add(record->params, it->first.data(), static_cast<std::int64_t>(it->first.size()),
                    it->second.data(), static_cast<std::int64_t>(it->second.size()));
  }
  OwnedTagWriter writer(rc == kTagOk ? TagWriter_create() : nullptr);
  // Only the writer's bytes are needed afterwards, so the record is freed right after the header
  // is written.
  if (writer != nullptr) rc = writeStruct(writer.get(), &record->header);
  record.reset();
  RequestPackage* made_package = nullptr;
  // The package is created only when writing succeeded; the owner is constructed even when it
  // holds null.
  const bool made_ok = writer != nullptr && rc == kTagOk && RequestPackage_init(&made_package) == kTagOk;
  OwnedRequestPackage package(made_package);
  if (!made_ok || FillRequestHeader(package.get(), app_key) != kTagOk ||
      TagArray_push_back(package->events, TagWriter_bytes(writer.get()), TagWriter_length(writer.get())) !=
          kTagOk) {
    return nullptr;
  }
  return package.release();
}

ResponsePackage* DecodeResponseBody(const TagBuffer* body) {
  OwnedTagBuffer plain(DecryptBody(body));
  if (plain == nullptr) return nullptr;
  ReplyEnvelope* made = nullptr;
  int rc = ReplyEnvelope_init(&made);
  OwnedReplyEnvelope envelope(made);
  // The envelope is decoded from plain before plain is freed.
  if (rc == kTagOk) rc = ReplyEnvelope_decode(envelope.get(), plain->data, plain->length);
  plain.reset();
  const std::uint8_t* detail = nullptr;
  std::uint32_t detail_length = 0;
  if (rc == kTagOk) rc = getDetailAttribute(envelope->attributes, &detail, &detail_length);
  OwnedTagReader reader(rc == kTagOk ? TagReader_create() : nullptr);
  // The reader is given the detail bytes before the envelope is reset.
  if (reader != nullptr) rc = TagReader_setInput(reader.get(), detail, detail_length);
  envelope.reset();
  if (reader == nullptr || rc != kTagOk) return nullptr;
  OwnedResponsePackage response(ResponsePackage_new());
  // A failed readStruct drops the response; a null from ResponsePackage_new comes back as null
  // through release.
  if (response != nullptr && readStruct(reader.get(), &response->header) != kTagOk) return nullptr;
  return response.release();
}

}  // namespace ostrel
