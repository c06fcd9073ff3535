// File: tessel/tessel.h
//
// The segmented downloader: one tessel::Tessel per download. Set the thread count and the
// log sink, start with a URL, a target path (UTF-8) and three callbacks, then wait on the
// returned future or for the result callback; the callbacks arrive on the download's own
// tasks. A running download cannot be stopped; destroying the object waits for it.
//
//   tessel::Tessel::globalInit();                       // once per process
//   tessel::Tessel t;
//   t.setThreadNum(8);
//   tessel::Result r = t.start(url, "C:\\cache\\a.7z", on_result, on_progress, nullptr).get();
//   tessel::Tessel::globalUninit();                     // once, at exit
//
// Files beside the target while it downloads: target + ".tessel" (the bytes) and target +
// ".tslindex" (the resume record).
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>

#include "tessel/options.h"
#include "tessel/result.h"
#include "tessel/sync_event.h"

namespace tessel {

struct TesselImpl;

class Tessel {
 public:
  Tessel();
  // Waits until a running download has ended and its result callback has returned.
  ~Tessel();
  Tessel(const Tessel&) = delete;
  Tessel& operator=(const Tessel&) = delete;

  // libcurl's process-wide set-up, once per process; later calls do nothing, also after
  // globalUninit.
  static void globalInit();
  static void globalUninit();

  // 1 to 100 parallel transfers (below 1 counts as 1). INVALID_THREAD_NUM above 100 (the old
  // value stays), ALREADY_DOWNLOADING while a download runs.
  Result setThreadNum(std::int32_t thread_num);
  // Call before start, never during a download.
  void setVerboseOutput(VerboseCallback callback);
  // Refusals (ALREADY_DOWNLOADING, INVALID_URL, INVALID_TARGET_FILE_PATH) arrive through the
  // future and the result callback too, on another thread.
  std::shared_future<Result> start(const std::string& url, const std::string& target_file_path,
                                   ResultCallback result_callback, ProgressCallback progress_callback,
                                   SpeedCallback speed_callback);

 private:
  std::unique_ptr<TesselImpl> impl_;
};

}  // namespace tessel
