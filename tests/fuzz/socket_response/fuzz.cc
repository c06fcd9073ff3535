// The collector's raw reply: the socket response package around the encrypted body, then
// the body through decryption and decompression, as the uploader handles a reply. The
// decompressor also gets the body as it stands, so that it sees gzip streams the fuzzer
// can form without the key.
#include <cstddef>
#include <cstdint>

#include "ostrel_sdk/src/report/body_cipher.h"
#include "ostrel_sdk/src/report/gzip.h"
#include "ostrel_sdk/src/report/socket_frame.h"
#include "ostrel_sdk/src/wire/socket_package.h"
#include "ostrel_sdk/src/wire/tag_buffer.h"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SocketResponsePackage* package = DecodeSocketResponsePackage(data, size);
  if (package == nullptr) return 0;
  if (package->body != nullptr && package->body->length > 0) {
    TagBuffer* plain = DecryptBody(package->body);
    TagBuffer_free(&plain);
    TagBuffer* inflated = TagBuffer_create();
    GzipDecompress(package->body, inflated);
    TagBuffer_free(&inflated);
  }
  SocketResponsePackage_free(&package);
  return 0;
}
