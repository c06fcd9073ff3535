// File: tessel/target_file.h
//
// The open temporary file of a download: positioned writes, its size and its digest, each
// under one recursive lock so that the writes of different slices never interleave.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "tessel/options.h"
#include "tessel/result.h"

namespace tessel {

class TargetFile {
 public:
  explicit TargetFile(std::string path);
  virtual ~TargetFile();
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  // Opens the path "rb+"; true only when this call opened it.
  bool open();
  // Sizes the file to `size` bytes (keeping its bytes; parents created) and opens it.
  bool createAndOpen(std::int64_t size);
  void close();
  // Bytes written at `offset`; 0 without an open file, bytes, length or with a negative
  // offset. Every write is flushed; after a failed write the next one seeks afresh.
  std::int64_t writeAt(std::int64_t offset, const void* data, std::int64_t length);
  // -1 when it cannot be learned.
  std::int64_t fileSize();
  // Digest of hash_type (0 MD5, 1 CRC-32, 2 SHA-1, 3 SHA-256); CALCULATE_HASH_FAILED for any
  // other type, leaving `out` alone.
  Result computeHash(const Options* options, std::string& out);

  const std::string& path() const { return path_; }
  std::recursive_mutex& mutex() { return mutex_; }
  // The open stream or null; REQUIRES: mutex() held.
  std::FILE* stream() { return file_; }

 private:
  bool openLocked();

  std::int64_t position_ = 0;  // -1: unknown, the next write seeks
  std::string path_;
  std::FILE* file_ = nullptr;
  std::recursive_mutex mutex_;
};

}  // namespace tessel
