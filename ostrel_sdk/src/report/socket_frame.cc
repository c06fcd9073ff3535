/*
 * Builds the bytes of one event upload and takes the first step in reading a reply.
 * EncodeEventPayload runs a chain of steps: event package, serialized bytes, encrypted body,
 * socket request package and finally the frame. Each stage is freed as soon as the next one
 * exists. A frame is a 2-byte big-endian length, the serialized package and CR LF.
 * DecodeSocketResponsePackage strips those outer 2 + 2 bytes and decodes the rest. The Owned*
 * holders free every partial object on each early return.
 */
#include "ostrel_sdk/src/report/socket_frame.h"

#include <cstring>

#include "ostrel_sdk/src/report/body_cipher.h"
#include "ostrel_sdk/src/report/session_key.h"
#include "ostrel_sdk/src/report/event_package.h"
#include "ostrel_sdk/src/wire/owners.h"
#include "ostrel_sdk/src/wire/tag_codes.h"
#include "ostrel_sdk/src/wire/tag_reader.h"
#include "ostrel_sdk/src/wire/tag_writer.h"

namespace ostrel {
namespace {

// The key length is measured with strlen, but the value length is taken as given. The result is
// the TagMap_add code.
int AddText(TagMap* map, const char* key, const char* value, std::size_t value_length) {
  return TagMap_add(map, key, static_cast<std::int64_t>(std::strlen(key)), value,
                    static_cast<std::int64_t>(value_length));
}

}  // namespace

SocketRequestPackage* MakeSocketRequestPackage(const TagBuffer* body) {
  if (body == nullptr) return nullptr;
  OwnedSocketRequestPackage package(SocketRequestPackage_new());
  if (package == nullptr) return nullptr;
  const SessionKey& key = GetSessionKey();
  TagMap* h = package->header_map;
  // The headers go in this fixed order. The first failed add skips the rest, and its code reaches
  // the check below, so the whole package is dropped.
  int rc = AddText(h, "sdk_platform", "2", 1);
  if (rc == kTagOk) rc = AddText(h, "encr_type", "rsapost", 7);
  if (rc == kTagOk) rc = AddText(h, "version", "v2", 2);
  if (rc == kTagOk) rc = AddText(h, "cmd", "request_v2", 10);
  if (rc == kTagOk) rc = AddText(h, "kvx_key", key.encrypted, 172);
  if (rc == kTagOk) rc = AddText(h, "zem_version", "3.0", 3);
  if (rc == kTagOk) rc = AddText(h, "TYPE_COMPRESS", "2", 1);
  if (rc == kTagOk) rc = TagBuffer_assign(package->body, body->data, body->length);
  if (rc != kTagOk) return nullptr;
  // The caller owns the returned package.
  return package.release();
}

TagBuffer* FrameSocketPackage(const SocketRequestPackage* package) {
  if (package == nullptr) return nullptr;
  OwnedTagWriter writer(TagWriter_create());
  if (writer == nullptr) return nullptr;
  // n is 0 when writeTo fails, so the single check below covers both a failed write and an
  // oversized package.
  const std::uint32_t n = package->header.writeTo(&package->header, writer.get()) == kTagOk
                              ? TagWriter_length(writer.get())
                              : 0;
  // A longer package would go out with a wrapped length that no reader can follow.
  if (n == 0 || n > kMaxFramedPackage) return nullptr;
  OwnedTagBuffer frame(TagBuffer_create());
  // Adds 2 length bytes and 2 CR LF bytes. For n = 100, total = 104, written as 0x00 0x68; at the
  // cap, n = 65531 gives 65535 = 0xFF 0xFF.
  const std::uint32_t total = n + 4;
  const std::uint8_t length[2] = {static_cast<std::uint8_t>(total >> 8), static_cast<std::uint8_t>(total)};
  const std::uint8_t end[2] = {0x0D, 0x0A};
  // A failure in any step returns null, and the holder frees the partial frame.
  if (frame == nullptr || TagBuffer_reserve(frame.get(), total) != kTagOk ||
      TagBuffer_append(frame.get(), length, 2) != kTagOk ||
      TagBuffer_append(frame.get(), TagWriter_bytes(writer.get()), n) != kTagOk ||
      TagBuffer_append(frame.get(), end, 2) != kTagOk) {
    return nullptr;
  }
  return frame.release();
}

bool EncodeEventPayload(const std::string& code, const ParamMap& params, const std::string& app_key,
                        std::string& payload) {
  // A code whose first character is NUL is rejected like an empty one.
  if (code.empty() || code[0] == '\0') return false;
  OwnedRequestPackage request(MakeEventPackage(code, params, app_key));
  if (request == nullptr) return false;
  OwnedTagBuffer serialized(SerializeRequestPackage(request.get()));
  // Each reset frees a stage once the next has been built from it, so at most two stages are held
  // at a time.
  request.reset();
  if (serialized == nullptr) return false;
  OwnedTagBuffer body(EncryptBody(serialized.get()));
  serialized.reset();
  if (body == nullptr) return false;
  OwnedSocketRequestPackage package(MakeSocketRequestPackage(body.get()));
  body.reset();
  if (package == nullptr) return false;
  OwnedTagBuffer frame(FrameSocketPackage(package.get()));
  package.reset();
  if (frame == nullptr) return false;
  // The payload is written only here, after every stage has succeeded.
  payload.assign(reinterpret_cast<const char*>(frame->data), frame->length);
  return true;
}

SocketResponsePackage* DecodeSocketResponsePackage(const void* reply, std::size_t length) {
  // A reply shorter than 4 bytes is not decoded but still yields a package with default fields.
  OwnedSocketResponsePackage package(SocketResponsePackage_new());
  if (package == nullptr) return nullptr;
  OwnedTagReader reader(TagReader_create());
  if (reader == nullptr) return nullptr;
  // Skips the 2 length bytes and leaves out the trailing 2. For length 10, the reader gets bytes 2
  // to 7, which is 6 bytes.
  if (length >= 4 &&
      TagReader_setInput(reader.get(), static_cast<const std::uint8_t*>(reply) + 2,
                         static_cast<std::int64_t>(length - 4)) == kTagOk) {
    // The result is not consulted: what failed to decode keeps its default.
    (void)package->header.readFrom(&package->header, reader.get());
  }
  return package.release();
}

}  // namespace ostrel
