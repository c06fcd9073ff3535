// File: tessel/slice.h
//
// One byte range of the remote file, fetched by its own libcurl handle and written through a
// RAM cache into the shared temp file at its own offsets. Made and owned by the slice
// manager; started, stopped and judged by the download worker, on the worker's thread. The
// progress and speed tasks read capacity() and buffered() from other threads.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tessel/result.h"
#include "platform/curl_handles.h"

namespace tessel {

class SliceManager;

enum SliceStatus : std::int32_t {
  IDLE = 0,
  STARTING = 1,
  DOWNLOADING = 2,
  FAILED = 3,
  COMPLETED = 4,
  ENDED_UNVERIFIED = 5,
};

class Slice {
 public:
  // end -1: an open-ended range. COMPLETED when a closed range is filled by `capacity`.
  Slice(std::int32_t index, std::int64_t begin, std::int64_t end, std::int64_t capacity,
        std::shared_ptr<SliceManager> manager);
  virtual ~Slice();
  Slice(const Slice&) = delete;
  Slice& operator=(const Slice&) = delete;

  // Sets the transfer up from begin + capacity and adds it to `multi`. `max_speed` -1 or 0
  // means no limit. Failures free what was made and leave the slice FAILED.
  Result start(CURLM* multi, std::int64_t cache_size, std::int64_t max_speed);
  // Detaches the transfer, then keeps or drops the slice's bytes by the discard policy.
  Result stop(CURLM* multi);
  // True when every cached byte reached the file.
  bool flushCache();
  void releaseCache();
  // True when every byte was taken.
  bool onBodyData(const char* data, std::size_t length);

  std::int32_t index() const { return index_; }
  std::int64_t begin() const { return begin_; }
  std::int64_t end() const { return end_; }
  std::int64_t capacity() const { return capacity_.load(); }
  std::int64_t buffered() const { return buffered_.load(); }
  // The closed range holds every byte (in the file or the cache).
  bool filled() const;
  SliceStatus status() const { return status_; }
  void setStatus(SliceStatus status) { status_ = status; }
  std::int32_t failedTimes() const { return failed_times_; }
  void addFailedTime() { ++failed_times_; }
  CURL* curl() const { return curl_.get(); }
  // Bytes of RAM cache the slice holds now.
  std::int64_t cacheSize() const { return cache_ ? disk_cache_size_ : 0; }

 private:
  friend std::size_t __SliceWriteBodyCallback(char* data, std::size_t size, std::size_t count,
                                             void* slice);
  // The steps of start(): the cache and the per-transfer state; every libcurl option but
  // the range; the receive limits; the range from begin + capacity (its libcurl code); and
  // the clean-up of a start that failed after the handle was made.
  void setUpCache(std::int64_t cache_size);
  void setTransferOptions(std::int64_t max_speed);
  void setSpeedLimits(std::int64_t max_speed);
  CURLcode setRange();
  Result abandonStart(Result result);
  // Writes the cache out; on a short write keeps the unwritten bytes cached and stops
  // taking data, so nothing is ever written at a shifted offset.
  bool writeCache(std::int64_t* written, std::int64_t* wanted);
  // Whether the response may be written: a 206 whose Content-Range is the range asked for,
  // or a 200 for a request of the whole file.
  bool responseAcceptable();
  // The Content-Range names the first byte asked for, the range's end (a closed range) and,
  // when both are known, the file's size.
  bool rangeMatchesRequest(const std::string& content_range) const;

  std::int32_t index_;
  std::int64_t begin_;
  std::int64_t end_;
  std::atomic<std::int64_t> capacity_;
  // The list first: members go in reverse order, and the easy handle uses the list.
  platform::CurlSlist header_chunk_;
  platform::CurlEasy curl_;
  std::int64_t disk_cache_size_ = 0;
  std::atomic<std::int64_t> buffered_{0};
  std::unique_ptr<char[]> cache_;
  SliceStatus status_ = IDLE;
  std::int32_t failed_times_ = 0;
  std::shared_ptr<SliceManager> slice_manager_;
  std::recursive_mutex mutex_;
  // Per transfer: the response was judged, and whether it is written.
  bool response_checked_ = false;
  bool response_ok_ = false;
  bool whole_file_request_ = false;
  std::int64_t request_from_ = 0;  // the first byte asked for
  bool write_failed_ = false;
};

std::size_t __SliceWriteBodyCallback(char* data, std::size_t size, std::size_t count, void* slice);

}  // namespace tessel
