// File: ostrel_sdk/src/report/socket_frame.h
//
// The bytes of one upload and the first cut of a reply. A frame is a 2-byte big-endian
// length (the package plus 4), the fields of a common.SocketRequestPackage (its header map
// and the encrypted request package), and CR LF.
#pragma once

#include <cstddef>
#include <string>

#include "ostrel_sdk/src/wire/param_map.h"
#include "ostrel_sdk/src/wire/socket_package.h"
#include "ostrel_sdk/src/wire/tag_buffer.h"

namespace ostrel {

// A frame carries at most this many bytes of package: its length field is 16 bits.
inline constexpr std::size_t kMaxFramedPackage = 65531;

// The whole encoding chain of one event; app_key is the key in use. On success the payload
// becomes the frame; on failure (an empty code, a package too long for a frame, memory) it
// is left as it was and the result is false.
bool EncodeEventPayload(const std::string& code, const ParamMap& params, const std::string& app_key,
                        std::string& payload);
// The socket request package around an encrypted body, with the header map in its fixed
// order ("kvx_key" = the session key's encrypted text).
SocketRequestPackage* MakeSocketRequestPackage(const TagBuffer* body);
// The frame of a package, or null when the package is longer than kMaxFramedPackage.
TagBuffer* FrameSocketPackage(const SocketRequestPackage* package);
// Decodes a reply without its first and last 2 bytes. Fields that fail to decode keep
// their defaults (an unread body stays empty); null only when memory runs out.
SocketResponsePackage* DecodeSocketResponsePackage(const void* reply, std::size_t length);

}  // namespace ostrel
