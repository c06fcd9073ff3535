/*
 * Wraps one stdio stream of the temp file behind a recursive mutex. position_ mirrors the stream
 * offset so that writeAt seeks only when a write does not continue the previous one. A failed
 * seek, a short or unflushed write and a hash read each set it to -1, which makes the next write
 * seek. Without an open stream, size and hash work from the path instead.
 */
#include "tessel/target_file.h"

#include <algorithm>
#include <utility>

#include "platform/file.h"
#include "tessel/file_hash.h"
#include "tessel/file_util.h"

namespace tessel {
namespace {

constexpr std::size_t kWritePiece = 64 * 1024;

}  // namespace

TargetFile::TargetFile(std::string path) : path_(std::move(path)) {}

TargetFile::~TargetFile() { close(); }

bool TargetFile::openLocked() {
  // An already open stream is kept as it is; false then means this call opened nothing.
  if (file_ != nullptr) return false;
  file_ = OpenFileUtf8(path_, "rb+");
  if (file_ == nullptr) return false;
  position_ = 0;
  win::_fseeki64(file_, 0, SEEK_SET);
  return true;
}

bool TargetFile::open() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return openLocked();
}

bool TargetFile::createAndOpen(std::int64_t size) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A negative size makes an empty file.
  if (!CreateFixedSizeFile(path_, size < 0 ? 0 : size)) return false;
  return openLocked();
}

void TargetFile::close() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (file_ == nullptr) return;
  std::fflush(file_);
  std::fclose(file_);
  file_ = nullptr;
}

std::int64_t TargetFile::writeAt(std::int64_t offset, const void* data, std::int64_t length) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (file_ == nullptr || data == nullptr || length <= 0 || offset < 0) return 0;
  // Example: after 100 bytes written at offset 0, position_ is 100, so a write at 100 skips the
  // seek while one at 50 seeks first.
  if (offset != position_) {
    if (win::_fseeki64(file_, offset, SEEK_SET) != 0) {
      std::clearerr(file_);
      position_ = -1;
      return 0;
    }
    position_ = offset;
  }
  // Pieces of a few pages: one copy of many megabytes into the page cache is several times
  // slower than the same bytes in pieces.
  const char* bytes = static_cast<const char*>(data);
  std::size_t written = 0;
  while (written < static_cast<std::size_t>(length)) {
    std::size_t piece = std::min<std::size_t>(kWritePiece, static_cast<std::size_t>(length) - written);
    // A short fwrite ends the loop; the shortfall is reported after the flush.
    std::size_t n = std::fwrite(bytes + written, 1, piece, file_);
    written += n;
    if (n < piece) break;
  }
  if (std::fflush(file_) != 0) {
    // How much reached the file is unknown: count none, and seek before the next write.
    std::clearerr(file_);
    position_ = -1;
    return 0;
  }
  // A short write returns the count fwrite accepted and leaves the position unknown.
  if (written < static_cast<std::size_t>(length)) {
    std::clearerr(file_);
    position_ = -1;
    return static_cast<std::int64_t>(written);
  }
  position_ += static_cast<std::int64_t>(written);
  return static_cast<std::int64_t>(written);
}

std::int64_t TargetFile::fileSize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (file_ == nullptr) return QueryFileSize(path_);
  if (win::_fseeki64(file_, 0, SEEK_END) != 0) return -1;
  std::int64_t size = win::_ftelli64(file_);
  // Seeking to the end moved the stream: it goes back to the known position, or, when that was
  // unknown, the end becomes the known position.
  if (position_ >= 0) {
    win::_fseeki64(file_, position_, SEEK_SET);
  } else {
    position_ = size;
  }
  return size;
}

Result TargetFile::computeHash(const Options* options, std::string& out) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Null options give -1, which the switch refuses.
  int type = options != nullptr ? options->hash_type : -1;
  Result r;
  switch (type) {
    case MD5:
      r = file_ ? FileMd5(file_, options, out) : FileMd5(path_, options, out);
      break;
    case CRC32:
      r = file_ ? FileCrc32(file_, options, out) : FileCrc32(path_, options, out);
      break;
    case SHA1:
      r = file_ ? FileSha1(file_, options, out) : FileSha1(path_, options, out);
      break;
    case SHA256:
      r = file_ ? FileSha256(file_, options, out) : FileSha256(path_, options, out);
      break;
    default:
      return CALCULATE_HASH_FAILED;
  }
  // Reading moved the stream.
  if (file_ != nullptr) position_ = -1;
  return r;
}

}  // namespace tessel
