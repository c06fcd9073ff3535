/*
 * Allocates, decodes and frees common.ResponsePackage. Only a read callback is registered, so the
 * record can be decoded but never encoded. ReadFrom reads tags 0, 1 and 3 as required and reads
 * tag 2 through readInt64.
 */
#include "ostrel_sdk/src/wire/response_package.h"

#include <cstdlib>

#include "ostrel_sdk/src/wire/tag_reader.h"

namespace ostrel {
namespace {

int ReadFrom(TagStruct* self, TagReader* in) {
  auto* p = reinterpret_cast<ResponsePackage*>(self);
  int rc = readInt32(in, &p->result, 0, true);
  if (rc == kTagOk) rc = readString(in, p->tag1, 1, true);
  if (rc == kTagOk) rc = readInt64(in, &p->tag2, 2);
  if (rc == kTagOk) rc = readString(in, p->tag3, 3, true);
  return rc;
}

}  // namespace

ResponsePackage* ResponsePackage_new() {
  auto* p = static_cast<ResponsePackage*>(std::calloc(1, sizeof(ResponsePackage)));
  if (p == nullptr) return nullptr;
  // On failure, ResponsePackage_free sets p to null, so the function returns null rather than a
  // half-built record.
  if (TagStruct_init(&p->header, "common.ResponsePackage", nullptr, ReadFrom) != kTagOk ||
      (p->tag1 = TagBuffer_create()) == nullptr || (p->tag3 = TagBuffer_create()) == nullptr) {
    ResponsePackage_free(&p);
  }
  return p;
}

void ResponsePackage_free(ResponsePackage** record) {
  if (record == nullptr || *record == nullptr) return;
  ResponsePackage* p = *record;
  TagStruct_release(&p->header);
  TagBuffer_free(&p->tag1);
  TagBuffer_free(&p->tag3);
  std::free(p);
  *record = nullptr;
}

}  // namespace ostrel
