// File: tests/ostrel_sdk/client_test_util.h
//
// Helpers of the reporting client's tests: the event store's rows as the database holds
// them, the machine's monotonic clock moved forward, and the process's threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::testing {

struct StoredRow {
  std::int64_t id = 0;
  std::string event_code;
  std::int64_t priority = 0;
  std::int64_t report_count = 0;
  std::int64_t event_time = 0;
  std::string content;
  std::int64_t failed_time = 0;
  std::int64_t running = 0;
};

// Host path of the store's file for a configured folder (UTF-8 Windows path) and key.
std::string StoreHostPath(const std::string& folder, const std::string& app_key);
// Every row, by id; empty when the file or table is missing.
std::vector<StoredRow> ReadRows(const std::string& host_path);
// Runs one statement on the file (to prepare stored state).
void ExecSql(const std::string& host_path, const std::string& sql);

// Moves the machine's monotonic clock (platform/clock.h) forward by ms, for every process
// using this machine.
void AdvanceClock(const std::string& machine_dir, std::int64_t ms);

// Threads this process runs now (its entries in /proc/self/task).
std::size_t ThreadCount();

// The collector's events that carry the code, by their "n" parameter.
std::vector<int> EventNumbers(const std::vector<nlohmann::json>& events, const std::string& code);

}  // namespace korvane::testing
