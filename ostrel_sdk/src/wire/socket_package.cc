/*
 * Builds the two outermost upload messages. SocketRequestPackage registers only a write callback,
 * which emits the header map at tag 0 and the body as a byte list at tag 1. SocketResponsePackage
 * registers only a read callback, which requires tags 0, 1 and 2 and reads tag 3 if present. Each
 * _new frees whatever it built and returns null when an allocation fails, and each _free nulls the
 * caller's pointer.
 */
#include "ostrel_sdk/src/wire/socket_package.h"

#include <cstdlib>

#include "ostrel_sdk/src/wire/tag_reader.h"
#include "ostrel_sdk/src/wire/tag_writer.h"

namespace ostrel {
namespace {

int WriteRequest(const TagStruct* self, TagWriter* w) {
  const auto* p = reinterpret_cast<const SocketRequestPackage*>(self);
  // The map is written first; if it fails, the body is not written.
  int rc = writeMap(w, p->header_map, 0);
  if (rc == kTagOk) rc = writeByteList(w, p->body->data, p->body->length, 1);
  return rc;
}

int ReadResponse(TagStruct* self, TagReader* in) {
  auto* p = reinterpret_cast<SocketResponsePackage*>(self);
  // Fields are read in tag order and reading stops at the first failure; body is filled only when
  // tags 0 and 1 decoded.
  int rc = readInt32(in, &p->tag0, 0, true);
  if (rc == kTagOk) rc = readMap(in, p->tag1, 1, true);
  if (rc == kTagOk) rc = readByteList(in, p->body, 2);
  if (rc == kTagOk) rc = readString(in, p->tag3, 3, false);
  return rc;
}

}  // namespace

SocketRequestPackage* SocketRequestPackage_new() {
  auto* p = static_cast<SocketRequestPackage*>(std::calloc(1, sizeof(SocketRequestPackage)));
  if (p == nullptr) return nullptr;
  // The read callback is null, so this record can be encoded but not decoded.
  if (TagStruct_init(&p->header, "common.SocketRequestPackage", WriteRequest, nullptr) != kTagOk ||
      (p->header_map = TagMap_create("string")) == nullptr ||
      (p->body = TagBuffer_create()) == nullptr) {
    SocketRequestPackage_free(&p);
  }
  return p;
}

void SocketRequestPackage_free(SocketRequestPackage** record) {
  if (record == nullptr || *record == nullptr) return;
  SocketRequestPackage* p = *record;
  TagStruct_release(&p->header);
  TagMap_free(&p->header_map);
  TagBuffer_free(&p->body);
  std::free(p);
  *record = nullptr;
}

SocketResponsePackage* SocketResponsePackage_new() {
  auto* p = static_cast<SocketResponsePackage*>(std::calloc(1, sizeof(SocketResponsePackage)));
  if (p == nullptr) return nullptr;
  // The write callback is null, so this record can be decoded but not encoded.
  if (TagStruct_init(&p->header, "common.SocketResponsePackage", nullptr, ReadResponse) != kTagOk ||
      (p->tag1 = TagMap_create("string")) == nullptr || (p->body = TagBuffer_create()) == nullptr ||
      (p->tag3 = TagBuffer_create()) == nullptr) {
    SocketResponsePackage_free(&p);
  }
  return p;
}

void SocketResponsePackage_free(SocketResponsePackage** record) {
  if (record == nullptr || *record == nullptr) return;
  SocketResponsePackage* p = *record;
  TagStruct_release(&p->header);
  TagMap_free(&p->tag1);
  TagBuffer_free(&p->body);
  TagBuffer_free(&p->tag3);
  std::free(p);
  *record = nullptr;
}

}  // namespace ostrel
