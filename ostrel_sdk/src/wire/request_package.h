// File: ostrel_sdk/src/wire/request_package.h
//
// common.RequestPackage: the sender's identity and a list holding the encoded event records
// (each a nested message). Every field up to tag 4 is required when decoding.
#pragma once

#include <cstdint>
#include <string>

#include "ostrel_sdk/src/wire/tag_array.h"
#include "ostrel_sdk/src/wire/tag_buffer.h"
#include "ostrel_sdk/src/wire/tag_struct.h"

namespace ostrel {

struct RequestPackage {
  TagStruct header;
  std::int32_t tag0;    // 2
  TagBuffer* app_key;   // 1
  TagBuffer* tag2;
  TagBuffer* version;   // 3: "1.1.2.1"
  TagArray* events;     // 4: "event.EventRecord", elements already encoded
  TagBuffer* tag5;
  TagMap* tag6;
  TagBuffer* tag7;
  TagBuffer* tag8;
  TagBuffer* tag9;
  TagBuffer* platform;  // 10: "win"
};

// Allocates the record with its defaults; kTagOk, or kTagNoMemory with *record null.
int RequestPackage_init(RequestPackage** record);
void RequestPackage_free(RequestPackage** record);

// Tag 0 = 2, tag 1 = the app key, tag 3 = "1.1.2.1", tag 10 = "win".
int FillRequestHeader(RequestPackage* package, const std::string& app_key);
// The package's fields, no head around them; null on failure (the caller frees the result).
TagBuffer* SerializeRequestPackage(const RequestPackage* package);

}  // namespace ostrel
