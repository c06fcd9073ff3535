// File: installer/comp_info_reply.h
//
// The update service's component-info reply, read as the install flow reads it: "code" the
// number 0, "data"."version" a string, "data"."components" a non-empty array of objects with
// "type", "name", "url", "size", "md5" and "version". A text that is not JSON, or that nests
// deeper than platform::kMaxJsonDepth, is a parse error, whatever else is wrong with it; any
// other deviation from the shape is a data error. A key given twice counts with its last
// value.
//
// The reply is read as it is parsed and only what the flow reads is kept, so that no reply
// costs more memory than a small multiple of its own size, whatever its shape. Pure; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/install.h"

struct CompInfoReply {
  enum class Outcome { kTaken, kParseError, kDataError };
  Outcome outcome = Outcome::kParseError;
  // "data"."version" when "code" is 0 and it is a string: the flow takes it before it looks
  // at the list, so a data error may come with it.
  std::optional<std::string> version;
  // kTaken only: the components in reply order and the sum of their sizes.
  std::vector<Install::CompStruct> components;
  std::uint64_t total = 0;
};

CompInfoReply ReadCompInfoReply(std::string_view body);
