/*
 * Runs one ranged transfer. start() builds an easy handle that asks for the range from begin plus
 * the bytes already on disk, then adds the handle to the caller's multi handle. libcurl hands body
 * data to __SliceWriteBodyCallback, which judges the response once and passes the bytes to
 * onBodyData; that caches them or writes them into the target file at their offset. stop()
 * detaches the handle, then flushes the cache or, under the discard policy, zeroes the counts.
 * capacity_ counts the bytes on disk and buffered_ the bytes in the cache, and mutex_ keeps the
 * cache and these counts together.
 */
#include "tessel/slice.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "tessel/content_range.h"
#include "tessel/file_util.h"
#include "tessel/log_verbose.h"
#include "tessel/net_settings.h"
#include "tessel/slice_manager.h"
#include "tessel/target_file.h"

namespace tessel {
namespace {

constexpr long kReceiveBufferSize = 512 * 1024;

}  // namespace

// A refused option is logged with its code and the start goes on.
#define TESSEL_SLICE_SETOPT(option, value, text)                          \
  do {                                                                    \
    CURLcode rc_ = curl_easy_setopt(curl_.get(), option, value);          \
    if (rc_ != CURLE_OK) LogVerbose(log, text, static_cast<long>(rc_));   \
  } while (0)

// Returning anything but n makes libcurl end the transfer with a write error, so a rejected
// response, a null slice or a failed write ends this slice's transfer.
std::size_t __SliceWriteBodyCallback(char* data, std::size_t size, std::size_t count, void* slice) {
  auto* s = static_cast<Slice*>(slice);
  std::size_t n = size * count;
  if (s == nullptr) return 0;
  if (!s->responseAcceptable()) return 0;
  return s->onBodyData(data, n) ? n : 0;
}

Slice::Slice(std::int32_t index, std::int64_t begin, std::int64_t end, std::int64_t capacity,
             std::shared_ptr<SliceManager> manager)
    : index_(index), begin_(begin), end_(end), capacity_(capacity), slice_manager_(std::move(manager)) {
  // A closed range that is already wholly on disk, such as begin 0, end 99 and capacity 100, needs
  // no transfer.
  if (end_ != -1 && end_ - begin_ + 1 == capacity_) status_ = COMPLETED;
}

Slice::~Slice() {
  releaseCache();
}

// Cached bytes count as well, so a slice whose last bytes still sit in RAM is already filled.
bool Slice::filled() const { return end_ != -1 && end_ - begin_ + 1 == capacity_.load() + buffered_.load(); }

Result Slice::start(CURLM* multi, std::int64_t cache_size, std::int64_t max_speed) {
  const VerboseCallback& log = slice_manager_->options()->verbose_callback;
  status_ = DOWNLOADING;
  setUpCache(cache_size);
  curl_.reset(curl_easy_init());
  if (curl_ == nullptr) {
    LogVerbose(log, "curl_easy_init failed.\n");
    // The cache is freed here because no handle exists yet for abandonStart to reset.
    releaseCache();
    status_ = FAILED;
    return INIT_CURL_FAILED;
  }
  // Refused options are only logged; the start fails only when the range or the add to the multi
  // handle is refused.
  setTransferOptions(max_speed);
  if (setRange() != CURLE_OK) return abandonStart(SET_CURL_OPTION_FAILED);
  CURLMcode mrc = curl_multi_add_handle(multi, curl_.get());
  if (mrc != CURLM_OK) {
    LogVerbose(log, "curl_multi_add_handle failed: %ld(%s).\n", static_cast<long>(mrc), curl_multi_strerror(mrc));
    return abandonStart(ADD_CURL_HANDLE_FAILED);
  }
  return SUCCESSED;
}

void Slice::setUpCache(std::int64_t cache_size) {
  // A size of zero or less means no cache, and onBodyData then writes every chunk straight to the
  // file.
  disk_cache_size_ = cache_size > 0 ? cache_size : 0;
  if (disk_cache_size_ > 0) {
    // A failed allocation falls back to the same uncached path instead of failing the start.
    cache_.reset(new (std::nothrow) char[static_cast<std::size_t>(disk_cache_size_)]);
    if (!cache_) disk_cache_size_ = 0;
  }
  buffered_ = 0;
  // These flags are reset for each transfer, so a restarted slice judges its new response afresh
  // and takes data again after an earlier failed write.
  response_checked_ = false;
  response_ok_ = false;
  write_failed_ = false;
}

void Slice::setTransferOptions(std::int64_t max_speed) {
  const Options* options = slice_manager_->options();
  const VerboseCallback& log = options->verbose_callback;
  const std::string& redirect_url = slice_manager_->redirect_url;
  const std::string& url = options->url;
  TESSEL_SLICE_SETOPT(CURLOPT_VERBOSE, 0L, "curl_easy_setopt(curl_, CURLOPT_VERBOSE, 0L) failed, return: %ld.\n");
  // When a redirect URL is known it replaces the configured URL. The same choice goes to apply()
  // below, so the proxy follows that URL's scheme.
  TESSEL_SLICE_SETOPT(CURLOPT_URL, (redirect_url.length() > 0 ? redirect_url.c_str() : url.c_str()),
                      "curl_easy_setopt(curl_, CURLOPT_URL, (redirect_url.length() > 0 ? redirect_url.c_str() : "
                      "url.c_str())) failed, return: %ld.\n");
  if (!options->proxy.empty()) {
    TESSEL_SLICE_SETOPT(CURLOPT_PROXY, options->proxy.c_str(),
                        "curl_easy_setopt(curl_, CURLOPT_PROXY, slice_manager_->options()->proxy.c_str()) failed, "
                        "return: %ld.\n");
  }
  TESSEL_SLICE_SETOPT(CURLOPT_NOSIGNAL, 1L, "curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L) failed, return: %ld.\n");
  TESSEL_SLICE_SETOPT(CURLOPT_FOLLOWLOCATION, 1L,
                      "curl_easy_setopt(curl_, CURLOPT_FOLLOWLOCATION, 1L) failed, return: %ld.\n");
  if (const NetSettings* net = slice_manager_->netSettings()) {
    net->apply(curl_.get(), redirect_url.length() > 0 ? redirect_url : url, log, "curl_");
  }
  setSpeedLimits(max_speed);
  // Fewer, larger reads: the one worker thread moves every slice's bytes.
  TESSEL_SLICE_SETOPT(CURLOPT_BUFFERSIZE, kReceiveBufferSize,
                      "curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, kReceiveBufferSize) failed, return: %ld.\n");
  TESSEL_SLICE_SETOPT(CURLOPT_FORBID_REUSE, 0L, "curl_easy_setopt(curl_, CURLOPT_FORBID_REUSE, 0L) failed, return: %ld.\n");
  TESSEL_SLICE_SETOPT(CURLOPT_WRITEFUNCTION, __SliceWriteBodyCallback,
                      "curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, __SliceWriteBodyCallback) failed, return: %ld.\n");
  // The callback receives this slice as its last argument, so the slice must stay alive while its
  // handle is in the multi handle.
  TESSEL_SLICE_SETOPT(CURLOPT_WRITEDATA, this, "curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this) failed, return: %ld.\n");
  if (!options->http_headers.empty()) {
    for (const auto& [key, value] : options->http_headers) {
      std::string line = key + ": " + value;
      // libcurl reads this list without copying it, so the list is kept in header_chunk_ for as
      // long as curl_ uses it.
      platform::AppendLine(header_chunk_, line.c_str());
    }
    TESSEL_SLICE_SETOPT(CURLOPT_HTTPHEADER, header_chunk_.get(),
                        "curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, header_chunk_) failed, return: %ld.\n");
  }
}

void Slice::setSpeedLimits(std::int64_t max_speed) {
  const Options* options = slice_manager_->options();
  const VerboseCallback& log = options->verbose_callback;
  // A min_speed of -1 means no floor was set. network_read_timeout then becomes the floor: a value
  // of 60 gives a limit of 1 byte per second held for 60 seconds.
  if (options->min_speed == -1) {
    if (options->network_read_timeout > 0) {
      // Without a speed floor a stalled connection would hold the slice for ever.
      TESSEL_SLICE_SETOPT(CURLOPT_LOW_SPEED_LIMIT, 1L,
                          "curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L) failed, return: %ld.\n");
      TESSEL_SLICE_SETOPT(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options->network_read_timeout),
                          "curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, options->network_read_timeout) failed, "
                          "return: %ld.\n");
    } else {
      // Zero for both settings turns the low-speed check off, so a stalled slice waits for ever.
      TESSEL_SLICE_SETOPT(CURLOPT_LOW_SPEED_LIMIT, 0L,
                          "curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 0L) failed, return: %ld.\n");
      TESSEL_SLICE_SETOPT(CURLOPT_LOW_SPEED_TIME, 0L,
                          "curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, 0L) failed, return: %ld.\n");
    }
  } else {
    // A set min_speed takes over, with min_speed_duration as its time window.
    TESSEL_SLICE_SETOPT(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options->min_speed),
                        "curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, slice_manager_->options()->min_speed) "
                        "failed, return: %ld.\n");
    TESSEL_SLICE_SETOPT(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options->min_speed_duration),
                        "curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, "
                        "slice_manager_->options()->min_speed_duration) failed, return: %ld.\n");
  }
  TESSEL_SLICE_SETOPT(CURLOPT_NOPROGRESS, 1L, "curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 1L) failed, return: %ld.\n");
  // Only a positive cap is set; -1 or 0 leaves the receive rate unlimited.
  if (max_speed > 0) {
    TESSEL_SLICE_SETOPT(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(max_speed),
                        "curl_easy_setopt(curl_, CURLOPT_MAX_RECV_SPEED_LARGE, (curl_off_t)max_speed) failed, "
                        "return: %ld.\n");
  }
}

CURLcode Slice::setRange() {
  const VerboseCallback& log = slice_manager_->options()->verbose_callback;
  // The request resumes after the bytes already on disk: begin 1000, end 1999 and capacity 300
  // give the range 1300-1999. Only bytes on disk count here.
  request_from_ = begin_ + capacity_.load();
  std::int64_t file_size = slice_manager_->file_size;
  // A 200 reply is accepted only when this is true, meaning the request runs from byte 0 to an
  // open end or to the known last byte.
  whole_file_request_ = request_from_ == 0 && (end_ == -1 || (file_size >= 0 && end_ == file_size - 1));
  CURLcode rc;
  if (end_ == -1) {
    // An open-ended range is requested by its start offset alone.
    rc = curl_easy_setopt(curl_.get(), CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(request_from_));
    LogVerbose(log, "Slice<%d>, Range: %lld-INFINITE.\n", index_, static_cast<long long>(request_from_));
    if (rc != CURLE_OK) {
      LogVerbose(log, "CURLOPT_RESUME_FROM_LARGE failed: %ld(%s).\n", static_cast<long>(rc), curl_easy_strerror(rc));
    }
    return rc;
  }
  char range[64];
  // 64 bytes hold two 64-bit decimal numbers and the dash between them.
  std::snprintf(range, sizeof range, "%lld-%lld", static_cast<long long>(request_from_), static_cast<long long>(end_));
  rc = curl_easy_setopt(curl_.get(), CURLOPT_RANGE, range);
  LogVerbose(log, "Slice<%d>, Range: %s.\n", index_, range);
  if (rc != CURLE_OK) {
    LogVerbose(log, "CURLOPT_RANGE failed: %ld(%s).\n", static_cast<long>(rc), curl_easy_strerror(rc));
  }
  return rc;
}

// Drops the handle and the header list together. The handle was either never added to the multi
// handle or was refused by it.
Result Slice::abandonStart(Result result) {
  curl_.reset();
  header_chunk_.reset();
  releaseCache();
  status_ = FAILED;
  return result;
}

Result Slice::stop(CURLM* multi) {
  if (curl_ != nullptr) {
    if (multi != nullptr) {
      CURLMcode mrc = curl_multi_remove_handle(multi, curl_.get());
      if (mrc != CURLM_OK && mrc != CURLM_CALL_MULTI_PERFORM) {
        LogVerbose(slice_manager_->options()->verbose_callback, "curl_multi_remove_handle failed: %ld(%s).\n",
                   static_cast<long>(mrc), curl_multi_strerror(mrc));
      }
    }
    header_chunk_.reset();
    curl_.reset();
  }
  std::int32_t policy = slice_manager_->options()->slice_discard_policy;
  // An open-ended slice that ended without error keeps its bytes: they may be the whole file.
  bool unfinished = status_ == DOWNLOADING || status_ == FAILED;
  // COMPLETED and ENDED_UNVERIFIED slices are always flushed. Under DISCARD_FAILED, a DOWNLOADING
  // slice keeps and flushes its bytes, while a FAILED slice is dropped; under KEEP, every slice is
  // flushed.
  if (unfinished && (policy == DISCARD_UNFINISHED || (policy == DISCARD_FAILED && status_ == FAILED))) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Zeroing the counts makes the next start ask again from begin. Bytes already in the file stay
    // there but are no longer counted.
    capacity_ = 0;
    buffered_ = 0;
    releaseCache();
    return SUCCESSED;
  }
  bool flushed = flushCache();
  releaseCache();
  return flushed ? SUCCESSED : FLUSH_TMP_FILE_FAILED;
}

bool Slice::writeCache(std::int64_t* written, std::int64_t* wanted) {
  // The cached count leaves buffered_ before the written count reaches capacity_, so the
  // progress and speed tasks may see too few bytes for a moment but never count any twice.
  std::int64_t n = buffered_.exchange(0);
  *wanted = n;
  *written = 0;
  if (n <= 0) return true;
  TargetFile* file = slice_manager_->target_file_.get();
  // The write lands right after the bytes already on disk. With no file, nothing counts as
  // written, which takes the short-write branch below.
  std::int64_t done = file ? file->writeAt(begin_ + capacity_.load(), cache_.get(), n) : 0;
  if (done < 0) done = 0;
  *written = done;
  capacity_ += done;
  // For example, with 1000 bytes cached and 600 written, capacity_ grows by 600 and the last 400
  // bytes move to the front of the cache and stay buffered. write_failed_ then makes onBodyData
  // refuse all further data.
  if (done < n) {
    std::memmove(cache_.get(), cache_.get() + done, static_cast<std::size_t>(n - done));
    buffered_ = n - done;
    write_failed_ = true;
    return false;
  }
  return true;
}

bool Slice::flushCache() {
  // Without a cache there is nothing to write, because uncached data already went straight to the
  // file.
  if (!cache_) return true;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::int64_t written = 0, wanted = 0;
  if (!writeCache(&written, &wanted)) {
    LogVerbose(slice_manager_->options()->verbose_callback, "Slice[%d] flush to disk failed: %lld/%lld.\n", index_,
               static_cast<long long>(written), static_cast<long long>(wanted));
    return false;
  }
  return true;
}

void Slice::releaseCache() {
  // The lock is taken as for every cache access, so the cache and its counts change together.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  cache_.reset();
  disk_cache_size_ = 0;
  buffered_ = 0;
}

bool Slice::responseAcceptable() {
  // The response is judged once per transfer, on its first body data; later chunks reuse the
  // verdict.
  if (response_checked_) return response_ok_;
  response_checked_ = true;
  response_ok_ = true;
  const char* scheme = nullptr;
  // If the scheme cannot be read, the response is accepted without checks.
  if (curl_ == nullptr || curl_easy_getinfo(curl_.get(), CURLINFO_SCHEME, &scheme) != CURLE_OK || scheme == nullptr) {
    return response_ok_;
  }
  // Schemes other than HTTP and HTTPS carry no status or Content-Range to check, so they are
  // accepted.
  if (ToLowerAscii(scheme).rfind("http", 0) != 0) return response_ok_;
  long code = 0;
  curl_easy_getinfo(curl_.get(), CURLINFO_RESPONSE_CODE, &code);
  std::string content_range;
  curl_header* header = nullptr;
  // Request -1 selects the last request, so after a redirect the final response is the one judged.
  if (curl_easy_header(curl_.get(), "Content-Range", 0, CURLH_HEADER, -1, &header) == CURLHE_OK &&
      header != nullptr && header->value != nullptr) {
    content_range = header->value;
  }
  // A 200 carries the file from its first byte: only right when that is what was asked for.
  // A 206 must carry the very range asked for, or its bytes belong elsewhere in the file.
  response_ok_ = code == 206 ? rangeMatchesRequest(content_range) : code == 200 && whole_file_request_;
  if (!response_ok_) {
    LogVerbose(slice_manager_->options()->verbose_callback,
               "Slice<%d> reply does not match its request: %ld, Content-Range: %s.\n", index_, code,
               content_range.c_str());
  }
  return response_ok_;
}

bool Slice::rangeMatchesRequest(const std::string& content_range) const {
  std::optional<ContentRange> range = ParseContentRange(content_range);
  // For example, a request for 1300-1999 of a 5000-byte file passes when the Content-Range parses
  // to first 1300, last 1999 and total 5000. A 200 for the same request fails, because
  // request_from_ is not 0.
  if (!range || range->first != request_from_) return false;
  if (end_ != -1 && range->last != end_) return false;
  std::int64_t file_size = slice_manager_->file_size;
  // An unknown total on either side is not held against the reply.
  return range->total == -1 || file_size == -1 || range->total == file_size;
}

bool Slice::onBodyData(const char* data, std::size_t length) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (data == nullptr || length == 0) return true;
  // After a short write, every later byte would land at a wrong offset, so all further data is
  // refused.
  if (write_failed_) return false;
  TargetFile* file = slice_manager_->target_file_.get();
  if (file == nullptr) return false;
  std::int64_t len = static_cast<std::int64_t>(length);
  if (end_ != -1) {
    // Bytes beyond the range belong to other slices: never written here.
    std::int64_t room = end_ - begin_ + 1 - capacity_.load() - buffered_.load();
    if (room < 0) room = 0;
    if (len > room) len = room;
    // A full range drops the extra bytes but still reports them as taken, so libcurl does not
    // abort the transfer.
    if (len == 0) return true;
  }
  if (!cache_) {
    // Uncached path: each chunk is written at once, right after the bytes already on disk.
    std::int64_t done = file->writeAt(begin_ + capacity_.load(), data, len);
    if (done < 0) done = 0;
    capacity_ += done;
    if (done < len) write_failed_ = true;
    return done == len;
  }
  // The chunk fits after the cached bytes, so it is only copied.
  if (disk_cache_size_ - buffered_.load() >= len) {
    std::memcpy(cache_.get() + buffered_.load(), data, static_cast<std::size_t>(len));
    buffered_ += len;
    return true;
  }
  std::int64_t written = 0, wanted = 0;
  // The cache is written out first, so the new bytes still follow the cached ones in the file.
  if (!writeCache(&written, &wanted)) return false;
  // For example, a 1000-byte cache holding 800 bytes receives a 300-byte chunk: the 800 bytes are
  // written out, and the 300 bytes start a fresh cache.
  if (len <= disk_cache_size_) {
    std::memcpy(cache_.get(), data, static_cast<std::size_t>(len));
    buffered_ = len;
    return true;
  }
  // A chunk larger than the whole cache goes straight to the file.
  std::int64_t done = file->writeAt(begin_ + capacity_.load(), data, len);
  if (done < 0) done = 0;
  if (done < len) {
    LogVerbose(slice_manager_->options()->verbose_callback, "Warning: only write a part of buffer to file: %lld/%lld.\n",
               static_cast<long long>(done), static_cast<long long>(len));
    write_failed_ = true;
  }
  capacity_ += done;
  return done == len;
}

}  // namespace tessel
