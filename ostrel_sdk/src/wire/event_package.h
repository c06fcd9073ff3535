// File: ostrel_sdk/src/wire/event_package.h
//
// From one event to its common.RequestPackage, and from a reply body to the collector's
// common.ResponsePackage. Results are records the caller frees, or null on failure.
#pragma once

#include <string>

#include "ostrel_sdk/src/report/param_map.h"
#include "ostrel_sdk/src/wire/request_package.h"
#include "ostrel_sdk/src/wire/response_package.h"
#include "ostrel_sdk/src/wire/tag_buffer.h"

namespace ostrel {

// The request package of one event: an event record (the code up to its first zero byte,
// the time in whole seconds x 1000, the parameters in key order) as the single element of
// the list, under the header of FillRequestHeader. app_key is the key in use.
RequestPackage* MakeEventPackage(const std::string& code, const ParamMap& params,
                                 const std::string& app_key);
// Tag 0 = 2, tag 1 = the app key, tag 3 = "1.1.2.1", tag 10 = "win".
int FillRequestHeader(RequestPackage* package, const std::string& app_key);
// The package's fields, no head around them.
TagBuffer* SerializeRequestPackage(const RequestPackage* package);
// Decrypts and decompresses the body, decodes the reply envelope and reads the response
// package from its "detail" attribute.
ResponsePackage* DecodeResponseBody(const TagBuffer* body);

}  // namespace ostrel
