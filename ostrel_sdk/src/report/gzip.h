// File: ostrel_sdk/src/report/gzip.h
//
// gzip (zlib with the gzip wrapper) over TagBuffers. Compression reports success as 1,
// decompression as 0; both report failure as -1. Decompression ignores bytes after the end
// of the stream (the block padding of a decrypted body) and ends without error on a stream
// that is cut short, keeping what it produced. Output beyond 4 MiB (the output buffer's
// length counts) fails the decompression. Compression keeps one deflate stream (about
// 256 KiB) per calling thread until the thread ends.
#pragma once

#include "ostrel_sdk/src/wire/tag_buffer.h"

namespace ostrel {

int GzipCompress(const TagBuffer* input, TagBuffer* output);
int GzipDecompress(const TagBuffer* input, TagBuffer* output);

}  // namespace ostrel
