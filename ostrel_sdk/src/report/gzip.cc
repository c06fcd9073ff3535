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

// Setting up a deflate stream allocates and zeroes about 256 KiB, which cost more than
// compressing a small event; each thread keeps one stream and resets it per call instead.
// A reset stream writes the same bytes as a fresh one.
class ThreadDeflater {
 public:
  ThreadDeflater() = default;
  ThreadDeflater(const ThreadDeflater&) = delete;
  ThreadDeflater& operator=(const ThreadDeflater&) = delete;
  ~ThreadDeflater() {
    if (ready_) deflateEnd(&zs_);
  }

  // The stream at its start, or null when zlib cannot set one up.
  z_stream* Start() {
    if (ready_ && deflateReset(&zs_) == Z_OK) return &zs_;
    if (ready_) deflateEnd(&zs_);
    std::memset(&zs_, 0, sizeof(zs_));
    ready_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return ready_ ? &zs_ : nullptr;
  }

 private:
  z_stream zs_{};
  bool ready_ = false;
};

}  // namespace

int GzipCompress(const TagBuffer* input, TagBuffer* output) {
  if (input == nullptr || output == nullptr) return kTagAbsent;
  thread_local ThreadDeflater deflater;
  z_stream* zs = deflater.Start();
  if (zs == nullptr) return kTagAbsent;
  zs->next_in = input->data;
  zs->avail_in = input->length;
  unsigned char chunk[kChunk];
  int rc = Z_OK;
  do {
    zs->next_out = chunk;
    zs->avail_out = kChunk;
    rc = deflate(zs, Z_FINISH);
    if (rc == Z_STREAM_ERROR || TagBuffer_append(output, chunk, kChunk - zs->avail_out) != kTagOk) {
      return kTagAbsent;
    }
  } while (zs->avail_out == 0);
  // Anything short of the stream's end is a failure; the next call resets the stream.
  return rc == Z_STREAM_END ? 1 : kTagAbsent;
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
