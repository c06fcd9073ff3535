#include "ostrel_sdk/src/report/gzip.h"

#include <zlib.h>

#include <cstring>

#include "ostrel_sdk/src/wire/tag_codes.h"

namespace ostrel {
namespace {
constexpr unsigned kChunk = 16384;
constexpr int kGzipWindow = 31;  // 15 bits of window plus the gzip wrapper
// Replies are small; a few KiB that inflate beyond this are a decompression bomb.
constexpr std::size_t kMaxInflated = 4u << 20;
}  // namespace

int GzipCompress(const TagBuffer* input, TagBuffer* output) {
  if (input == nullptr || output == nullptr) return kTagAbsent;
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return kTagAbsent;
  }
  zs.next_in = input->data;
  zs.avail_in = input->length;
  unsigned char chunk[kChunk];
  bool failed = false;
  do {
    zs.next_out = chunk;
    zs.avail_out = kChunk;
    if (deflate(&zs, Z_FINISH) == Z_STREAM_ERROR ||
        TagBuffer_append(output, chunk, kChunk - zs.avail_out) != kTagOk) {
      failed = true;
      break;
    }
  } while (zs.avail_out == 0);
  // deflateEnd reports a stream that did not reach its end.
  if (deflateEnd(&zs) != Z_OK || failed) return kTagAbsent;
  return 1;
}

int GzipDecompress(const TagBuffer* input, TagBuffer* output) {
  if (input == nullptr || output == nullptr) return kTagAbsent;
  z_stream zs;
  std::memset(&zs, 0, sizeof(zs));
  if (inflateInit2(&zs, kGzipWindow) != Z_OK) return kTagAbsent;
  zs.next_in = input->data;
  zs.avail_in = input->length;
  unsigned char chunk[kChunk];
  do {
    zs.next_out = chunk;
    zs.avail_out = kChunk;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = kChunk - zs.avail_out;
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || output->length > kMaxInflated - produced ||
        TagBuffer_append(output, chunk, produced) != kTagOk) {
      inflateEnd(&zs);
      return kTagAbsent;
    }
  } while (zs.avail_out == 0);
  return inflateEnd(&zs) == Z_OK ? kTagOk : kTagAbsent;
}

}  // namespace ostrel
