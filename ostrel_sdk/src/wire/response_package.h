// File: ostrel_sdk/src/wire/response_package.h
//
// common.ResponsePackage: the collector's verdict on an upload, decoded only. All four
// fields are required; a result of -1 means the event was not taken.
#pragma once

#include <cstdint>

#include "ostrel_sdk/src/wire/tag_buffer.h"
#include "ostrel_sdk/src/wire/tag_struct.h"

namespace ostrel {

struct ResponsePackage {
  TagStruct header;
  std::int32_t result;  // 0
  TagBuffer* tag1;
  std::int64_t tag2;
  TagBuffer* tag3;
};

// The record with its defaults, or null when memory runs out.
ResponsePackage* ResponsePackage_new();
void ResponsePackage_free(ResponsePackage** record);

}  // namespace ostrel
