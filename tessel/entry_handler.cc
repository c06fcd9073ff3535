/*
 * Runs one download on a background task: it probes the URL with a single easy handle for size,
 * Content-MD5, redirect and range support, lets SliceManager reload or create the slices, then
 * drives up to thread_num slices on one curl multi handle. The loop waits on the multi's sockets,
 * performs transfers, sorts finished ones by outcome through SlicePicker and restarts idle, failed
 * or short slices one per pass, flushing caches and the index file every 10 seconds. options_,
 * slice_manager_, picker_ and multi_ are shared by these steps, which run as start, runTask,
 * download, probe, prepareSlices, startTransfers, runTransferLoop, then flushAndRename.
 */
#include "tessel/entry_handler.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/text.h"
#include "tessel/file_util.h"
#include "tessel/log_verbose.h"
#include "tessel/net_settings.h"
#include "tessel/progress_handler.h"
#include "tessel/speed_handler.h"
#include "tessel/slice.h"
#include "tessel/slice_manager.h"
#include "tessel/slice_picker.h"

namespace tessel {
namespace {

// Milliseconds on the steady clock since the first call, so timing ignores changes to the wall
// clock.
std::int64_t ClockMs() {
  static const auto kStart = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStart).count();
}

// Reads "  12abc" as 12, as strtoll does, without its errno or locale. A text without digits,
// or a negative one, is no length at all: -1 (unknown), never 0 (an empty file).
std::int64_t ParseContentLength(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                             text[i] == '\v' || text[i] == '\f')) {
    ++i;
  }
  bool negative = false;
  // A sign is accepted but only "-0" survives it: "-5" gives -1, while "-0" gives 0.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t first_digit = i;
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    int digit = text[i] - '0';
    if (value > (INT64_MAX - digit) / 10) {
      // An overlong number is clamped to INT64_MAX rather than wrapping; digits after the clamp
      // are not read.
      value = INT64_MAX;
      break;
    }
    value = value * 10 + digit;
  }
  if (i == first_digit || (negative && value != 0)) return -1;
  return value;
}

// A header line's value without its line end, which may be CR LF or a bare LF, and without
// the blanks HTTP allows around a value.
std::string HeaderValue(const std::string& line, std::size_t from) {
  std::size_t end = line.size();
  while (end > from && (line[end - 1] == '\r' || line[end - 1] == '\n' || line[end - 1] == ' ' ||
                        line[end - 1] == '\t')) {
    --end;
  }
  return line.substr(from, end - from);
}

}  // namespace

// Sets one option on the local `curl` and logs the code through the local `log` on failure; a
// failed option does not stop the request.
#define TESSEL_PROBE_SETOPT(option, value, text)                        \
  do {                                                                  \
    CURLcode rc_ = curl_easy_setopt(curl, option, value);               \
    if (rc_ != CURLE_OK) LogVerbose(log, text, static_cast<long>(rc_)); \
  } while (0)

// libcurl calls this once per header line of each response; returning n continues, and any other
// count, as for a null info, makes libcurl abort the transfer.
std::size_t __WriteHeaderCallback(char* data, std::size_t size, std::size_t count, void* file_info) {
  auto* info = static_cast<FileInfo*>(file_info);
  std::size_t n = size * count;
  if (info == nullptr) return static_cast<std::size_t>(-1);
  std::string line(data, n);
  // Each response of a redirect chain starts afresh: only the final one describes the file.
  if (line.rfind("HTTP/", 0) == 0) {
    info->accept_ranges = true;
    info->content_length = -1;
    info->content_md5.clear();
    return n;
  }
  // Lines without ": ", such as the blank line ending the headers, are passed over; keys are
  // compared in lower case, so "Content-Length" and "content-length" both match.
  std::size_t sep = line.size() >= 2 ? line.find(": ") : std::string::npos;
  if (sep == std::string::npos) return n;
  std::string key = ToLowerAscii(line.substr(0, sep));
  std::string value = HeaderValue(line, sep + 2);
  if (key == "content-length") {
    info->content_length = ParseContentLength(value);
  } else if (key == "content-md5") {
    info->content_md5 = value;
  } else if (key == "accept-ranges") {
    // Only an explicit "none" turns range support off; a missing header leaves it on from the
    // status line.
    if (platform::AsciiEqualNoCase(value, "none")) info->accept_ranges = false;
  }
  return n;
}

// Discards a GET probe's body while reporting every byte consumed, so libcurl does not treat the
// write as failed.
std::size_t __WriteBodyCallback(char* /*data*/, std::size_t size, std::size_t count, void* /*ignored*/) {
  return size * count;
}

EntryHandler::EntryHandler() = default;

EntryHandler::~EntryHandler() {
  // Waits for the task, since it uses this object's members until it returns.
  if (future_.valid()) future_.wait();
  curl_.reset();
  speed_handler_.reset();
  progress_handler_.reset();
  slice_manager_.reset();
}

std::shared_future<Result> EntryHandler::start(Options* options) {
  options_ = options;
  // Busy from here, so that a start right after this one is refused.
  running_ = 1;
  // options must stay valid until the task ends; the shared future lets several holders wait on
  // the one result.
  future_ = std::async(std::launch::async, &EntryHandler::runTask, this).share();
  return future_;
}

Result EntryHandler::runTask() {
  // stop_event is cleared for the run and set once it ends, after running_ drops to 0, so waiters
  // see a finished task.
  options_->stop_event->reset();
  running_ = 1;
  Result r;
  try {
    r = download();
  } catch (...) {
    // Nothing may leave the task; an allocation failure ends the run.
    cleanupMulti();
    r = UNKNOWN_ERROR;
  }
  running_ = 0;
  options_->stop_event->set();
  speed_handler_.reset();
  progress_handler_.reset();
  picker_.reset();
  // The slices and target file are released here even if some other holder keeps the manager
  // alive.
  if (slice_manager_) {
    slice_manager_->slices_.clear();
    slice_manager_->target_file_.reset();
    slice_manager_.reset();
  }
  // The result callback runs on the task thread, after all download state is gone.
  if (options_->result_callback) options_->result_callback(r);
  return r;
}

void EntryHandler::cleanupMulti() {
  if (multi_ == nullptr) return;
  if (slice_manager_) {
    for (const auto& slice : slice_manager_->slices_) {
      // Each slice's easy handle is detached before the multi handle is freed, so none stays
      // attached to it.
      if (slice && slice->curl() != nullptr) curl_multi_remove_handle(multi_.get(), slice->curl());
    }
  }
  multi_.reset();
}

bool EntryHandler::fetchFileInfo(const std::string& url, FileInfo* info) {
  const VerboseCallback& log = options_->verbose_callback;
  // The easy handle is created once and reused across probe attempts; curl_easy_reset drops every
  // option of the previous attempt.
  if (!curl_) curl_.reset(curl_easy_init());
  CURL* curl = curl_.get();
  if (curl == nullptr) {
    LogVerbose(log, "curl_easy_init failed.\n");
    return false;
  }
  curl_easy_reset(curl);
  TESSEL_PROBE_SETOPT(CURLOPT_VERBOSE, 0L, "curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L) failed, return: %ld.\n");
  TESSEL_PROBE_SETOPT(CURLOPT_NOSIGNAL, 1L, "curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) failed, return: %ld.\n");
  TESSEL_PROBE_SETOPT(CURLOPT_URL, url.c_str(), "curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) failed, return: %ld.\n");
  // HEAD fetches headers only; otherwise a GET runs and its body is thrown away by
  // __WriteBodyCallback.
  if (options_->fetch_file_info_head_method) {
    TESSEL_PROBE_SETOPT(CURLOPT_NOBODY, 1L, "curl_easy_setopt(curl, CURLOPT_NOBODY, 1L) failed, return: %ld.\n");
  } else {
    TESSEL_PROBE_SETOPT(CURLOPT_NOBODY, 0L, "curl_easy_setopt(curl, CURLOPT_NOBODY, 0L) failed, return: %ld.\n");
  }
  TESSEL_PROBE_SETOPT(CURLOPT_FOLLOWLOCATION, 1L,
                      "curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) failed, return: %ld.\n");
  if (net_settings_) net_settings_->apply(curl, url, log, "curl");
  TESSEL_PROBE_SETOPT(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_->network_conn_timeout),
                      "curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options_->network_conn_timeout) failed, "
                      "return: %ld.\n");
  if (options_->network_read_timeout > 0) {
    // A server that accepts and then says nothing must not hold the probe for ever.
    TESSEL_PROBE_SETOPT(CURLOPT_LOW_SPEED_LIMIT, 1L,
                        "curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) failed, return: %ld.\n");
    // With a limit of 1 byte per second, libcurl aborts once the transfer stays below it for
    // network_read_timeout seconds.
    TESSEL_PROBE_SETOPT(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_->network_read_timeout),
                        "curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options_->network_read_timeout) failed, "
                        "return: %ld.\n");
  }
  TESSEL_PROBE_SETOPT(CURLOPT_WRITEFUNCTION, __WriteBodyCallback,
                      "curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, __WriteBodyCallback) failed, return: %ld.\n");
  TESSEL_PROBE_SETOPT(CURLOPT_HEADERFUNCTION, __WriteHeaderCallback,
                      "curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, __WriteHeaderCallback) failed, return: %ld.\n");
  TESSEL_PROBE_SETOPT(CURLOPT_HEADERDATA, static_cast<void*>(info),
                      "curl_easy_setopt(curl, CURLOPT_HEADERDATA, (void*)&fileInfo) failed, return: %ld.\n");
  if (!options_->proxy.empty()) {
    TESSEL_PROBE_SETOPT(CURLOPT_PROXY, options_->proxy.c_str(),
                        "curl_easy_setopt(curl, CURLOPT_PROXY, options_->proxy.c_str()) failed, return: %ld.\n");
  }
  platform::CurlSlist header_chunk;
  if (!options_->http_headers.empty()) {
    for (const auto& [key, value] : options_->http_headers) {
      std::string line = key + ": " + value;
      platform::AppendLine(header_chunk, line.c_str());
    }
    TESSEL_PROBE_SETOPT(CURLOPT_HTTPHEADER, header_chunk.get(),
                        "curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerChunk) failed, return: %ld.\n");
  }
  CURLcode rc = curl_easy_perform(curl);
  // The header list is detached before it is freed, so the reused handle never points at released
  // memory.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  header_chunk.reset();
  if (rc != CURLE_OK) {
    LogVerbose(log, "curl_easy_perform failed, CURLcode: %ld(%s).\n", static_cast<long>(rc), curl_easy_strerror(rc));
    return false;
  }
  char* redirect = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr) {
    info->redirect_url = redirect;
  }
  long code = 0;
  rc = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  if (rc != CURLE_OK) {
    LogVerbose(log, "Get CURLINFO_RESPONSE_CODE failed, CURLcode: %ld(%s).\n", static_cast<long>(rc),
               curl_easy_strerror(rc));
    return false;
  }
  // Only 200 and 350 count as a usable probe; any other status, 206 included, fails this attempt.
  if (code != 200 && code != 350) {
    LogVerbose(log, "HTTP response code error, code: %ld.\n", code);
    return false;
  }
  return true;
}

void EntryHandler::checkFinishedTransfers() {
  const VerboseCallback& log = options_->verbose_callback;
  int left = 0;
  // Drains every queued message; only CURLMSG_DONE carries a result, and handles for which
  // picker_->finished gives no slice are skipped.
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURLcode code = msg->data.result;
    std::shared_ptr<Slice> slice = picker_->finished(msg->easy_handle);
    if (!slice) continue;
    if (code != CURLE_OK) {
      LogVerbose(log, "Slice<%d> download failed %ld(%s).\n", slice->index(), static_cast<long>(code),
                 curl_easy_strerror(code));
      slice->setStatus(FAILED);
      slice->addFailedTime();
    } else if (slice->end() != -1 && slice->filled()) {
      slice->setStatus(COMPLETED);
    } else if (slice->end() == -1) {
      slice->setStatus(ENDED_UNVERIFIED);
    } else {
      slice->setStatus(FAILED);
      slice->addFailedTime();
    }
    slice->stop(multi_.get());
  }
}

std::shared_ptr<Slice> EntryHandler::pickSliceToRestart() {
  const VerboseCallback& log = options_->verbose_callback;
  SliceManager& manager = *slice_manager_;
  // Preference: an idle slice, then the first failed one, then, once nothing is downloading, the
  // first ended-unverified one.
  if (std::shared_ptr<Slice> idle = picker_->takeIdle()) return idle;
  if (std::shared_ptr<Slice> failed = picker_->firstPicked(FAILED)) {
    // When the first failed slice has used up slice_max_failed_times, nothing is restarted this
    // pass.
    if (failed->failedTimes() >= options_->slice_max_failed_times) return nullptr;
    LogVerbose(log, "Re-download slice<%d>.\n", failed->index());
    return failed;
  }
  if (picker_->firstPicked(DOWNLOADING)) return nullptr;
  std::shared_ptr<Slice> ended = picker_->firstPicked(ENDED_UNVERIFIED);
  if (!ended) return nullptr;
  // An unknown size cannot be checked, so the body is accepted as complete; so is one that passes
  // verifyDownload.
  if (manager.file_size == -1 || manager.verifyDownload(false) == SUCCESSED) {
    ended->setStatus(COMPLETED);
    return nullptr;
  }
  // A body that keeps ending short is fetched again only a bounded number of times.
  ended->addFailedTime();
  if (ended->failedTimes() >= options_->slice_max_failed_times) {
    ended->setStatus(FAILED);
    return nullptr;
  }
  LogVerbose(log, "Re-download slice<%d>.\n", ended->index());
  return ended;
}

bool EntryHandler::restartOneSlice(int* running) {
  const VerboseCallback& log = options_->verbose_callback;
  std::shared_ptr<Slice> pick = pickSliceToRestart();
  if (!pick) return false;
  pick->setStatus(STARTING);
  // The share of the running count, but never beyond what the other slices leave of the
  // download's whole cache.
  std::int64_t left = options_->disk_cache_size - picker_->cacheHeld();
  // Example: disk_cache_size 64 MiB, 3 running and 60 MiB held by others gives min(64/4, 4) = 4
  // MiB; with nothing left the slice gets 0. Speed splits max_speed the same way, -1 staying
  // unlimited.
  std::int64_t cache = std::min<std::int64_t>(options_->disk_cache_size / (*running + 1), left > 0 ? left : 0);
  std::int64_t speed = options_->max_speed == -1 ? -1 : options_->max_speed / (*running + 1);
  Result r = pick->start(multi_.get(), cache, speed);
  if (r == SUCCESSED) picker_->running(pick);
  // Start failures count too, or a slice that can never start would be picked for ever.
  if (r != SUCCESSED) pick->addFailedTime();
  // With nothing running, a failed start sets *running to 1 so the caller's loop goes round and
  // picks again, each failure counted; a good start performs at once to learn the real running
  // count.
  if (*running <= 0) {
    if (r != SUCCESSED) {
      LogVerbose(log, "Slice<%d> start downloading failed: %s.\n", pick->index(), ResultName(r));
      *running = 1;
    } else {
      curl_multi_perform(multi_.get(), running);
      LogVerbose(log, "Slice<%d> start downloading.\n", pick->index());
    }
  }
  return true;
}

Result EntryHandler::download() {
  logSettings();
  FileInfo info;
  if (!probe(&info)) return FETCH_FILE_INFO_FAILED;
  const VerboseCallback& log = options_->verbose_callback;
  LogVerbose(log, "File size: %lld.\n", static_cast<long long>(info.content_length));
  // A zero-length file is created directly, with no slices and no transfer.
  if (info.content_length == 0) {
    return CreateFixedSizeFile(options_->target_file_path, 0) ? SUCCESSED : CREATE_TARGET_FILE_FAILED;
  }
  LogVerbose(log, "Content MD5: %s.\n", info.content_md5.c_str());
  LogVerbose(log, "Redirect URL: %s.\n", info.redirect_url.c_str());
  Result r = prepareSlices(info);
  if (r != SUCCESSED) return r;
  // A resumed download whose slices all verify is renamed without any transfer.
  if (slice_manager_->verifyDownload(false) == SUCCESSED) {
    LogVerbose(log, "All of slices have been downloaded.\n");
    return slice_manager_->flushAndRename(false, nullptr);
  }
  r = startTransfers();
  if (r != SUCCESSED) return r;
  runTransferLoop();
  LogVerbose(log, "Downloading end.\n");
  // Flushing happens while the multi handle still exists, before cleanupMulti frees it.
  r = slice_manager_->flushAndRename(true, multi_.get());
  cleanupMulti();
  running_ = 0;
  if (r == SUCCESSED) LogVerbose(log, "All success!\n");
  return r;
}

void EntryHandler::logSettings() {
  const VerboseCallback& log = options_->verbose_callback;
  LogVerbose(log, "URL: %s.\n", options_->url.c_str());
  LogVerbose(log, "Thread number: %d.\n", options_->thread_num);
  LogVerbose(log, "Disk Cache Size: %ld.\n", static_cast<long>(options_->disk_cache_size));
  LogVerbose(log, "Target file path: %s.\n", options_->target_file_path.c_str());
  LogVerbose(log, "Fetching file size...\n");
}

bool EntryHandler::probe(FileInfo* info) {
  const VerboseCallback& log = options_->verbose_callback;
  // Built before the first fetch so every probe attempt and the later slices share the same proxy
  // settings.
  net_settings_ = std::make_shared<NetSettings>(options_->proxy);
  // A negative retry count still leaves the one first attempt.
  int attempts = 1 + std::max(0, options_->fetch_file_info_retry_times);
  for (int i = 0; i < attempts; ++i) {
    if (fetchFileInfo(options_->url, info)) return true;
    LogVerbose(log, "Fetching file size failed, retry...\n");
  }
  LogVerbose(log, "Fetch file size failed.\n");
  return false;
}

Result EntryHandler::prepareSlices(const FileInfo& info) {
  slice_manager_ = std::make_shared<SliceManager>(options_, info.redirect_url);
  slice_manager_->setNetSettings(net_settings_);
  // An index file matching this size and MD5 restores the earlier slices; otherwise size and MD5
  // are stored and createSlices builds a new set, given the range support.
  if (slice_manager_->loadIndexFile(info.content_length, info.content_md5) == SUCCESSED) return SUCCESSED;
  slice_manager_->file_size = info.content_length;
  slice_manager_->content_md5 = info.content_md5;
  return slice_manager_->createSlices(info.accept_ranges);
}

Result EntryHandler::startTransfers() {
  const VerboseCallback& log = options_->verbose_callback;
  multi_.reset(curl_multi_init());
  if (multi_ == nullptr) {
    LogVerbose(log, "curl_multi_init failed.\n");
    return INIT_CURL_MULTI_FAILED;
  }
  picker_ = std::make_unique<SlicePicker>(slice_manager_->slices_);
  std::int64_t idle = 0;
  for (const auto& slice : slice_manager_->slices_) {
    if (slice && slice->status() == IDLE) ++idle;
  }
  // Cache and speed are shared among the slices that will start: 4 threads, 2 idle slices and 32
  // MiB give 16 MiB each; with no idle slice nothing is divided.
  std::int64_t n = std::min<std::int64_t>(options_->thread_num, idle);
  std::int64_t cache = options_->disk_cache_size;
  std::int64_t speed = options_->max_speed;
  if (n > 0) {
    cache /= n;
    if (speed != -1) speed /= n;
  }
  LogVerbose(log, "Disk cache per slice: %lld.\n", static_cast<long long>(cache));
  LogVerbose(log, "Max speed per slice: %lld.\n", static_cast<long long>(speed));

  int started = 0;
  for (int i = 0; i < options_->thread_num; ++i) {
    std::shared_ptr<Slice> slice = picker_->takeIdle();
    if (!slice) break;
    slice->setStatus(STARTING);
    Result r = slice->start(multi_.get(), cache, speed);
    // Unlike a restart during the loop, any failed start here ends the whole run.
    if (r != SUCCESSED) {
      LogVerbose(log, "Slice<%d> start downloading failed: %s.\n", slice->index(), ResultName(r));
      cleanupMulti();
      return r;
    }
    picker_->running(slice);
    LogVerbose(log, "Slice<%d> start downloading.\n", slice->index());
    ++started;
  }
  if (started == 0) {
    LogVerbose(log, "No available slice.\n");
    cleanupMulti();
    return UNKNOWN_ERROR;
  }
  // Progress and speed handlers exist only when their callbacks are set.
  if (options_->progress_callback) progress_handler_ = std::make_shared<ProgressHandler>(options_, slice_manager_);
  if (options_->speed_callback) {
    speed_handler_ = std::make_shared<SpeedHandler>(slice_manager_->downloadedBytes(), options_, slice_manager_);
  }
  return SUCCESSED;
}

void EntryHandler::runTransferLoop() {
  const VerboseCallback& log = options_->verbose_callback;
  long timeout_ms = -1;
  curl_multi_timeout(multi_.get(), &timeout_ms);
  // Polling interval from libcurl's suggested timeout, fixed for the whole loop: -1 or 0 gives 100
  // ms, 1500 stays 1500, and 2000 or more becomes 1000.
  long wait_ms = timeout_ms <= 0 ? 100 : timeout_ms < 2000 ? timeout_ms : 1000;
  int running = 0;
  curl_multi_perform(multi_.get(), &running);
  LogVerbose(log, "Start downloading.\n");
  std::int64_t t = ClockMs();
  for (;;) {
    // Every 10 seconds the caches are flushed and the index file written, so an interrupted run
    // can resume from it.
    if (ClockMs() - t >= 10000) {
      for (const auto& slice : slice_manager_->slices_) {
        if (slice) slice->flushCache();
      }
      slice_manager_->writeIndexFile();
      t = ClockMs();
    }
    if (!waitForSockets(wait_ms)) break;
    curl_multi_perform(multi_.get(), &running);
    // At most one slice is restarted per pass while fewer than thread_num transfers run.
    if (running < options_->thread_num) {
      checkFinishedTransfers();
      restartOneSlice(&running);
    }
    // A transfer can end inside the very perform that started it: before leaving, take in
    // what ended and start what is left, until nothing more can be started.
    while (running < 1) {
      checkFinishedTransfers();
      if (!restartOneSlice(&running)) break;
    }
    // The loop ends only when nothing runs and nothing more can be started, or when waitForSockets
    // fails.
    if (running < 1) break;
  }
}

bool EntryHandler::waitForSockets(long wait_ms) {
  fd_set read_set, write_set, error_set;
  FD_ZERO(&read_set);
  FD_ZERO(&write_set);
  FD_ZERO(&error_set);
  int max_fd = -1;
  CURLMcode mc = curl_multi_fdset(multi_.get(), &read_set, &write_set, &error_set, &max_fd);
  if (mc != CURLM_OK && mc != CURLM_CALL_MULTI_PERFORM) {
    LogVerbose(options_->verbose_callback, "curl_multi_fdset failed, code: %ld(%s).\n", static_cast<long>(mc),
               curl_multi_strerror(mc));
    return false;
  }
  // max_fd -1 means libcurl has no socket to wait on yet, so the thread sleeps briefly instead of
  // calling select.
  if (max_fd == -1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } else {
    timeval tv{wait_ms / 1000, (wait_ms % 1000) * 1000};
    // A select error is only followed by a short pause; the loop goes on, and only an fdset
    // failure ends it.
    if (select(max_fd + 1, &read_set, &write_set, &error_set, &tv) == -1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return true;
}

}  // namespace tessel
