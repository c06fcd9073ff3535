// File: ostrel_sdk/src/report/event_package.h
//
// From one event to its common.RequestPackage, and from a reply body to the collector's
// common.ResponsePackage. Results are records the caller frees, or null on failure.
#pragma once

#include <string>

#include "ostrel_sdk/src/wire/param_map.h"
#include "ostrel_sdk/src/wire/request_package.h"
#include "ostrel_sdk/src/wire/response_package.h"
#include "ostrel_sdk/src/wire/tag_buffer.h"

namespace ostrel {

// The request package of one event: an event record (the code up to its first zero byte,
// the time in whole seconds x 1000, the parameters in key order) as the single element of
// the list, under the header of FillRequestHeader (wire/request_package.h). app_key is the
// key in use. The time is read from the clock here, so the wire layer never reads it.
RequestPackage* MakeEventPackage(const std::string& code, const ParamMap& params,
                                 const std::string& app_key);
// Decrypts and decompresses the body, decodes the reply envelope and reads the response
// package from its "detail" attribute.
ResponsePackage* DecodeResponseBody(const TagBuffer* body);

}  // namespace ostrel
