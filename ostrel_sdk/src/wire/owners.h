// File: ostrel_sdk/src/wire/owners.h
//
// One owner per kind of wire object: each frees its object with the kind's own _free call
// when it goes out of scope, so no path can leak one or free it twice.
#pragma once

#include <memory>

#include "ostrel_sdk/src/wire/event_record.h"
#include "ostrel_sdk/src/wire/reply_envelope.h"
#include "ostrel_sdk/src/wire/request_package.h"
#include "ostrel_sdk/src/wire/response_package.h"
#include "ostrel_sdk/src/wire/socket_package.h"
#include "ostrel_sdk/src/wire/tag_array.h"
#include "ostrel_sdk/src/wire/tag_buffer.h"
#include "ostrel_sdk/src/wire/tag_reader.h"
#include "ostrel_sdk/src/wire/tag_writer.h"

namespace ostrel {

template <typename T, void (*Free)(T**)>
struct WireFree {
  void operator()(T* object) const { Free(&object); }
};
template <typename T, void (*Free)(T**)>
using WireOwner = std::unique_ptr<T, WireFree<T, Free>>;

using OwnedTagBuffer = WireOwner<TagBuffer, TagBuffer_free>;
using OwnedTagWriter = WireOwner<TagWriter, TagWriter_free>;
using OwnedTagReader = WireOwner<TagReader, TagReader_free>;
using OwnedTagArray = WireOwner<TagArray, TagArray_free>;
using OwnedTagMap = WireOwner<TagMap, TagMap_free>;
using OwnedEventRecord = WireOwner<EventRecord, EventRecord_free>;
using OwnedRequestPackage = WireOwner<RequestPackage, RequestPackage_free>;
using OwnedReplyEnvelope = WireOwner<ReplyEnvelope, ReplyEnvelope_free>;
using OwnedResponsePackage = WireOwner<ResponsePackage, ResponsePackage_free>;
using OwnedSocketRequestPackage = WireOwner<SocketRequestPackage, SocketRequestPackage_free>;
using OwnedSocketResponsePackage = WireOwner<SocketResponsePackage, SocketResponsePackage_free>;

}  // namespace ostrel
