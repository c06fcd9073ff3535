// File: ostrel_sdk/src/report/upload_failure.h
//
// A short English reason for an upload that got no complete reply, from the thread's
// socket error after the uploader gave up.
#pragma once

#include <string>

namespace ostrel {

std::string UploadFailureText(int socket_error);

}  // namespace ostrel
