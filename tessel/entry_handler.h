// File: tessel/entry_handler.h
//
// Runs one download on its own asynchronous task: probes the server, resumes from the index
// file or splits the file into slices, drives every slice through one libcurl multi handle,
// restarts failed slices within their limits, and lets the slice manager verify the file and
// move it onto the target. Only the run's task touches the libcurl handles, the slices and
// the files; its destructor waits for the run.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "platform/curl_handles.h"
#include "tessel/options.h"
#include "tessel/result.h"

namespace tessel {

class NetSettings;
class ProgressHandler;
class Slice;
class SliceManager;
class SlicePicker;
class SpeedHandler;

// What the probe learns; the headers of the final response of a redirect chain count.
struct FileInfo {
  bool accept_ranges = true;
  std::int64_t content_length = -1;
  std::string content_md5;
  std::string redirect_url;
};

class EntryHandler {
 public:
  EntryHandler();
  virtual ~EntryHandler();
  EntryHandler(const EntryHandler&) = delete;
  EntryHandler& operator=(const EntryHandler&) = delete;

  // Launches the run with `options` (which must outlive this handler) and returns its future.
  // Busy from this call until the download has ended.
  std::shared_future<Result> start(Options* options);
  bool isRunning() const { return running_.load() != 0; }

 private:
  Result runTask();
  Result download();
  // The steps of download(): the settings logged; the probe with its retries; the slices
  // resumed from the index or made afresh; the multi handle, the first slices and the
  // report handlers; the transfer loop until nothing runs; one wait on the transfers'
  // sockets (false when they cannot be asked for).
  void logSettings();
  bool probe(FileInfo* info);
  Result prepareSlices(const FileInfo& info);
  Result startTransfers();
  void runTransferLoop();
  bool waitForSockets(long wait_ms);
  bool fetchFileInfo(const std::string& url, FileInfo* info);
  void checkFinishedTransfers();
  // Picks at most one slice to (re)start and starts it; `running` is the transfer count.
  // False when no slice was picked.
  bool restartOneSlice(int* running);
  std::shared_ptr<Slice> pickSliceToRestart();
  void cleanupMulti();

  std::shared_future<Result> future_;
  Options* options_ = nullptr;
  std::shared_ptr<SliceManager> slice_manager_;
  std::unique_ptr<SlicePicker> picker_;  // for the transfer loop of the current run
  std::shared_ptr<ProgressHandler> progress_handler_;
  std::shared_ptr<SpeedHandler> speed_handler_;
  platform::CurlMulti multi_;
  platform::CurlEasy curl_;  // the probe's, kept for the run
  std::shared_ptr<const NetSettings> net_settings_;
  std::atomic<std::int32_t> running_{0};
};

std::size_t __WriteHeaderCallback(char* data, std::size_t size, std::size_t count, void* file_info);
std::size_t __WriteBodyCallback(char* data, std::size_t size, std::size_t count, void* ignored);

}  // namespace tessel
