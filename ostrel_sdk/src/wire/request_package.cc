/*
 * Encodes common.RequestPackage and fills its fixed header fields. RequestPackage_init registers
 * WriteTo and ReadFrom on the header, and SerializeRequestPackage drives WriteTo through that
 * header and hands back the writer's buffer. FillRequestHeader sets tag 0, the app key, the
 * version and the platform. Events go into the events array already encoded, and WriteTo copies
 * them out as raw bytes under a List head.
 */
#include "ostrel_sdk/src/wire/request_package.h"

#include <cstdlib>
#include <string>

#include "ostrel_sdk/src/wire/tag_reader.h"
#include "ostrel_sdk/src/wire/tag_writer.h"

namespace ostrel {
namespace {

int WriteText(TagWriter* w, const TagBuffer* text, std::uint8_t tag) {
  return writeString(w, text->data, text->length, tag);
}

int WriteTo(const TagStruct* self, TagWriter* w) {
  const auto* p = reinterpret_cast<const RequestPackage*>(self);
  // The element count is written as an Int32, so more than INT32_MAX elements is refused before
  // anything is written.
  if (p->events->count > INT32_MAX) return kTagNoMemory;
  int rc = writeInt32(w, p->tag0, 0);
  if (rc == kTagOk) rc = WriteText(w, p->app_key, 1);
  if (rc == kTagOk) rc = WriteText(w, p->tag2, 2);
  if (rc == kTagOk) rc = WriteText(w, p->version, 3);
  // The list is written by hand: a List head at tag 4, the element count as an Int32 at tag 0,
  // then the stored bytes of all elements back to back. Nothing is inserted between elements, so
  // each one must already be a complete nested encoding.
  if (rc == kTagOk) rc = writeHead(w, TagType::List, 4);
  if (rc == kTagOk) rc = writeInt32(w, static_cast<std::int32_t>(p->events->count), 0);
  if (rc == kTagOk) rc = writeRaw(w, p->events->store, p->events->store_length);
  if (rc == kTagOk) rc = WriteText(w, p->tag5, 5);
  if (rc == kTagOk) rc = writeMap(w, p->tag6, 6);
  if (rc == kTagOk) rc = WriteText(w, p->tag7, 7);
  if (rc == kTagOk) rc = WriteText(w, p->tag8, 8);
  if (rc == kTagOk) rc = WriteText(w, p->tag9, 9);
  if (rc == kTagOk) rc = WriteText(w, p->platform, 10);
  return rc;
}

// Tags 0 to 4 are read as required, and tags 5 to 10 as optional.
int ReadFrom(TagStruct* self, TagReader* in) {
  auto* p = reinterpret_cast<RequestPackage*>(self);
  int rc = readInt32(in, &p->tag0, 0, true);
  if (rc == kTagOk) rc = readString(in, p->app_key, 1, true);
  if (rc == kTagOk) rc = readString(in, p->tag2, 2, true);
  if (rc == kTagOk) rc = readString(in, p->version, 3, true);
  if (rc == kTagOk) rc = readList(in, p->events, 4);
  if (rc == kTagOk) rc = readString(in, p->tag5, 5, false);
  if (rc == kTagOk) rc = readMap(in, p->tag6, 6, false);
  if (rc == kTagOk) rc = readString(in, p->tag7, 7, false);
  if (rc == kTagOk) rc = readString(in, p->tag8, 8, false);
  if (rc == kTagOk) rc = readString(in, p->tag9, 9, false);
  if (rc == kTagOk) rc = readString(in, p->platform, 10, false);
  return rc;
}

}  // namespace

int RequestPackage_init(RequestPackage** record) {
  if (record == nullptr) return kTagNoMemory;
  auto* p = static_cast<RequestPackage*>(std::calloc(1, sizeof(RequestPackage)));
  *record = p;
  if (p == nullptr) return kTagNoMemory;
  // If any allocation fails, RequestPackage_free releases the partial package and nulls *record.
  if (TagStruct_init(&p->header, "common.RequestPackage", WriteTo, ReadFrom) != kTagOk ||
      (p->app_key = TagBuffer_create()) == nullptr || (p->tag2 = TagBuffer_create()) == nullptr ||
      (p->version = TagBuffer_create()) == nullptr ||
      (p->events = TagArray_create("event.EventRecord")) == nullptr ||
      (p->tag5 = TagBuffer_create()) == nullptr || (p->tag6 = TagMap_create("string")) == nullptr ||
      (p->tag7 = TagBuffer_create()) == nullptr || (p->tag8 = TagBuffer_create()) == nullptr ||
      (p->tag9 = TagBuffer_create()) == nullptr || (p->platform = TagBuffer_create()) == nullptr) {
    RequestPackage_free(record);
    return kTagNoMemory;
  }
  return kTagOk;
}

void RequestPackage_free(RequestPackage** record) {
  if (record == nullptr || *record == nullptr) return;
  RequestPackage* p = *record;
  TagStruct_release(&p->header);
  TagBuffer_free(&p->app_key);
  TagBuffer_free(&p->tag2);
  TagBuffer_free(&p->version);
  TagArray_free(&p->events);
  TagBuffer_free(&p->tag5);
  TagMap_free(&p->tag6);
  TagBuffer_free(&p->tag7);
  TagBuffer_free(&p->tag8);
  TagBuffer_free(&p->tag9);
  TagBuffer_free(&p->platform);
  std::free(p);
  *record = nullptr;
}

namespace {

constexpr char kLogVersion[] = "1.1.2.1";
constexpr char kPlatform[] = "win";

}  // namespace

// tag2 and tags 5 to 9 are left as they were. The constant lengths are sizeof minus the
// terminating zero; for example, the version text gives 8 - 1 = 7 bytes.
int FillRequestHeader(RequestPackage* package, const std::string& app_key) {
  if (package == nullptr) return kTagNoMemory;
  package->tag0 = 2;
  int rc = TagBuffer_assign(package->app_key, app_key.data(), static_cast<std::int64_t>(app_key.size()));
  if (rc == kTagOk) rc = TagBuffer_assign(package->version, kLogVersion, sizeof(kLogVersion) - 1);
  if (rc == kTagOk) rc = TagBuffer_assign(package->platform, kPlatform, sizeof(kPlatform) - 1);
  return rc;
}

TagBuffer* SerializeRequestPackage(const RequestPackage* package) {
  if (package == nullptr) return nullptr;
  TagWriter* writer = TagWriter_create();
  if (writer == nullptr) return nullptr;
  TagBuffer* out = nullptr;
  // The buffer is taken only on success; otherwise out stays null.
  if (package->header.writeTo(&package->header, writer) == kTagOk) {
    out = writer->buffer;  // hand the buffer over instead of copying it
    // Clearing the writer's pointer stops TagWriter_free from releasing the buffer that now
    // belongs to the caller.
    writer->buffer = nullptr;
  }
  TagWriter_free(&writer);
  return out;
}

}  // namespace ostrel
