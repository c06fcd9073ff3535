// File: ostrel_sdk/src/report/body_cipher.h
//
// Bodies between this library and the collector: gzip, then AES-128-CBC under the process's
// session key, whose 16 characters serve as both key and initialisation vector (what the
// collector expects), with PKCS#7 padding of 1 to 16 bytes.
#pragma once

#include "ostrel_sdk/src/wire/tag_buffer.h"

namespace ostrel {

// The encrypted body of a serialized request package, or null when compression fails or
// memory runs out.
TagBuffer* EncryptBody(const TagBuffer* serialized);
// The decrypted and decompressed reply body, or null when its length is not whole blocks or
// decompression fails (a wrong key, a damaged or foreign body). The padding is left for
// decompression to ignore.
TagBuffer* DecryptBody(const TagBuffer* body);

}  // namespace ostrel
