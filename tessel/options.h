// File: tessel/options.h
//
// The settings and callbacks of one downloader object, and the enumerations whose values
// its integer fields take. Through tessel::Tessel only the thread count and the log sink can
// be changed; code that drives a tessel::EntryHandler itself (tests, tools) may set any field
// before the download starts. Nothing may change them while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tessel/result.h"
#include "tessel/sync_event.h"

namespace tessel {

// Called once per start, after every progress and speed report of that download.
using ResultCallback = std::function<void(Result)>;
// Total bytes (-1 when the server gives no size) and downloaded bytes, every 500 ms.
using ProgressCallback = std::function<void(std::int64_t total, std::int64_t downloaded)>;
// Bytes added during the last second, every 1000 ms.
using SpeedCallback = std::function<void(std::int64_t bytes)>;
// One log message; each ends in a line feed (the slice table is one message of many lines).
using VerboseCallback = std::function<void(const std::string&)>;

enum SlicePolicy : std::int32_t { AUTO = 0, FIXED_SIZE = 1, FIXED_COUNT = 2 };
enum HashVerifyPolicy : std::int32_t { ALWAYS = 0, WHEN_SIZE_UNKNOWN = 1 };
enum SliceDiscardPolicy : std::int32_t { DISCARD_UNFINISHED = 0, DISCARD_FAILED = 1, KEEP = 2 };
enum HashType : std::int32_t { MD5 = 0, CRC32 = 1, SHA1 = 2, SHA256 = 3 };

struct Options {
  bool redirect_url_check = true;
  bool content_md5_check = false;
  bool fetch_file_info_head_method = true;
  std::int32_t thread_num = 1;
  std::int32_t disk_cache_size = 20971520;
  std::int32_t max_speed = -1;
  std::int32_t min_speed = -1;
  std::int32_t min_speed_duration = 0;
  // A probe or a slice that receives less than one byte per second for this many seconds
  // fails (slices use min_speed instead when it is set); 0 waits for ever.
  std::int32_t network_read_timeout = 60;
  std::int32_t tmp_file_expired_seconds = -1;
  std::int32_t fetch_file_info_retry_times = 1;
  std::int32_t network_conn_timeout = 3000;
  std::int32_t slice_max_failed_times = 3;
  std::int32_t slice_policy = AUTO;
  std::int64_t slice_policy_value = 0;
  std::int32_t hash_verify_policy = ALWAYS;
  std::int32_t hash_type = MD5;
  std::string hash_value;
  ResultCallback result_callback;
  ProgressCallback progress_callback;
  SpeedCallback speed_callback;
  VerboseCallback verbose_callback;
  std::unique_ptr<SyncEvent> stop_event = std::make_unique<SyncEvent>();
  std::string url;
  std::string target_file_path;
  std::map<std::string, std::string> http_headers;
  std::string proxy;
  std::int32_t slice_discard_policy = DISCARD_UNFINISHED;
};

}  // namespace tessel
