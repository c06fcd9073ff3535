/*
 * Computes MD5, SHA-1, SHA-256 and CRC-32 digests of a file's bytes through one generic read loop.
 * Each small digest struct wraps its algorithm's state in the same update and finish pair, so
 * HashStream can drive any of them. HashPath opens the file by UTF-8 path, gives the stream a
 * larger buffer, runs HashStream and closes the file. The public functions only choose the struct
 * and the path or stream form.
 */
#include "tessel/file_hash.h"

#include <cstdint>
#include <memory>

#include "platform/file.h"
#include "tessel/crc32.h"
#include "tessel/csha1.h"
#include "tessel/file_util.h"
#include "tessel/md5.h"
#include "tessel/sha256.h"

namespace tessel {
namespace {

struct Md5Digest {
  Md5Context ctx;
  void update(const std::uint8_t* p, std::size_t n) { ctx.update(p, n); }
  std::string finish() { return ctx.finishHex(); }
};

struct Sha256Digest {
  Sha256Context ctx;
  void update(const std::uint8_t* p, std::size_t n) { ctx.update(p, n); }
  std::string finish() { return ctx.finishHex(); }
};

struct Sha1Digest {
  CSHA1 sha;
  void update(const std::uint8_t* p, std::size_t n) { sha.update(p, n); }
  std::string finish() {
    sha.finish();
    // The 41 bytes hold SHA-1's 40 hex digits and a terminator.
    char hex[41];
    sha.hexDigest(hex);
    return hex;
  }
};

struct Crc32Digest {
  // The running value starts at 0 and goes back into Crc32Update with each piece.
  std::uint32_t crc = 0;
  void update(const std::uint8_t* p, std::size_t n) { crc = Crc32Update(crc, p, n); }
  std::string finish() {
    char hex[9];
    // Zero-padded to eight digits, so a value of 0x1a2b becomes "00001a2b".
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(crc));
    return hex;
  }
};

template <typename Digest>
Result HashStream(std::FILE* file, const Options* options, std::string& out) {
  if (file == nullptr) return CALCULATE_HASH_FAILED;
  // Seeks to the start, so a stream that was already read or written is still hashed whole.
  win::_fseeki64(file, 0, SEEK_SET);
  Digest digest;
  std::uint8_t buffer[1024];
  for (;;) {
    std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
    // A zero-byte read ends the loop, so an empty file gives the digest of no bytes.
    if (n == 0) break;
    // The stop event is checked after each read and before the piece is added, so cancelling
    // leaves out untouched.
    if (options != nullptr && options->stop_event && options->stop_event->isSet()) return CANCELED;
    digest.update(buffer, n);
  }
  // out is assigned only here, after the whole file has been read.
  out = digest.finish();
  return SUCCESSED;
}

// The stream's own buffer for a file the digest opens itself: the digest still takes
// 1 KiB pieces, but the stream fills them from 64 KiB reads instead of one system call per
// 4 KiB. One fixed buffer per call, like the piece.
constexpr std::size_t kStreamBuffer = 65536;

template <typename Digest>
Result HashPath(const std::string& path, const Options* options, std::string& out) {
  std::FILE* file = OpenFileUtf8(path, "rb");
  if (file == nullptr) return CALCULATE_HASH_FAILED;
  // The stream uses this buffer until fclose below, and the unique_ptr frees it only after that
  // call.
  std::unique_ptr<char[]> stream_buffer(new char[kStreamBuffer]);
  std::setvbuf(file, stream_buffer.get(), _IOFBF, kStreamBuffer);
  Result r = HashStream<Digest>(file, options, out);
  std::fclose(file);
  return r;
}

}  // namespace

// Each public pair differs only in its digest struct: the path form opens and closes the file
// itself, and the stream form leaves that to the caller.
Result FileMd5(const std::string& path, const Options* options, std::string& out) {
  return HashPath<Md5Digest>(path, options, out);
}
Result FileMd5(std::FILE* file, const Options* options, std::string& out) {
  return HashStream<Md5Digest>(file, options, out);
}
Result FileCrc32(const std::string& path, const Options* options, std::string& out) {
  return HashPath<Crc32Digest>(path, options, out);
}
Result FileCrc32(std::FILE* file, const Options* options, std::string& out) {
  return HashStream<Crc32Digest>(file, options, out);
}
Result FileSha1(const std::string& path, const Options* options, std::string& out) {
  return HashPath<Sha1Digest>(path, options, out);
}
Result FileSha1(std::FILE* file, const Options* options, std::string& out) {
  return HashStream<Sha1Digest>(file, options, out);
}
Result FileSha256(const std::string& path, const Options* options, std::string& out) {
  return HashPath<Sha256Digest>(path, options, out);
}
Result FileSha256(std::FILE* file, const Options* options, std::string& out) {
  return HashStream<Sha256Digest>(file, options, out);
}

}  // namespace tessel
