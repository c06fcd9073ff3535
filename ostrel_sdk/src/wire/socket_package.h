// File: ostrel_sdk/src/wire/socket_package.h
//
// The outermost messages of an upload. common.SocketRequestPackage (encoded only): the
// header map and the encrypted request package. common.SocketResponsePackage (decoded
// only): the collector's reply, whose body is the encrypted reply envelope.
#pragma once

#include <cstdint>

#include "ostrel_sdk/src/wire/tag_array.h"
#include "ostrel_sdk/src/wire/tag_buffer.h"
#include "ostrel_sdk/src/wire/tag_struct.h"

namespace ostrel {

struct SocketRequestPackage {
  TagStruct header;
  TagMap* header_map;  // 0: text to text, in insertion order
  TagBuffer* body;     // 1: byte list
};

struct SocketResponsePackage {
  TagStruct header;
  std::int32_t tag0;  // required
  TagMap* tag1;       // required; entries stay encoded
  TagBuffer* body;    // 2: byte list, required
  TagBuffer* tag3;    // optional
};

// Empty records, or null when memory runs out.
SocketRequestPackage* SocketRequestPackage_new();
void SocketRequestPackage_free(SocketRequestPackage** record);
SocketResponsePackage* SocketResponsePackage_new();
void SocketResponsePackage_free(SocketResponsePackage** record);

}  // namespace ostrel
