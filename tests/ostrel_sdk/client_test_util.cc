/*
 * Helpers for the reporting client's tests. They read the SQLite event store's rows by id, run SQL
 * on it to set up state, move the machine clock forward through an offset file, count this
 * process's threads and pull numbered events out of collected JSON.
 */
#include "tests/ostrel_sdk/client_test_util.h"

#include <filesystem>
#include <fstream>

#include <SQLiteCpp/SQLiteCpp.h>

#include "ostrel_sdk/src/report/request_storage.h"
#include "platform/path.h"

namespace korvane::testing {

std::string StoreHostPath(const std::string& folder, const std::string& app_key) {
  // When the library path cannot be mapped to a host path, this returns an empty string.
  const auto host = platform::ToHostPath(ostrel::RequestStorage::GetDbPath(folder, app_key));
  return host.ok() ? *host : std::string();
}

std::vector<StoredRow> ReadRows(const std::string& host_path) {
  std::vector<StoredRow> rows;
  // A missing file gives no rows before any open is tried.
  if (!std::filesystem::exists(host_path)) return rows;
  // Any SQLite error, such as a missing table, ends the read and keeps the rows gathered so far.
  try {
    // The third argument is a busy timeout in milliseconds, so a locked store is waited on for up
    // to five seconds.
    SQLite::Database db(host_path, SQLite::OPEN_READONLY, 5000);
    SQLite::Statement select(db,
                             "SELECT id, event_code, priority, report_count, event_time, event_content, "
                             "last_upload_failed_time, running FROM ostrel_events ORDER BY id");
    while (select.executeStep()) {
      StoredRow row;
      row.id = select.getColumn(0).getInt64();
      row.event_code = select.getColumn(1).getString();
      row.priority = select.getColumn(2).getInt64();
      row.report_count = select.getColumn(3).getInt64();
      row.event_time = select.getColumn(4).getInt64();
      row.content = select.getColumn(5).getString();
      row.failed_time = select.getColumn(6).getInt64();
      row.running = select.getColumn(7).getInt64();
      rows.push_back(row);
    }
  } catch (const SQLite::Exception&) {
  }
  return rows;
}

void ExecSql(const std::string& host_path, const std::string& sql) {
  SQLite::Database db(host_path, SQLite::OPEN_READWRITE, 5000);
  db.exec(sql);
}

void AdvanceClock(const std::string& machine_dir, std::int64_t ms) {
  const std::string path = machine_dir + "/clock/tick_offset_ms";
  // A missing or unreadable file leaves the offset at 0. For example, a stored 1500 with ms 250
  // becomes 1750.
  std::int64_t offset = 0;
  {
    std::ifstream in(path);
    in >> offset;
  }
  std::filesystem::create_directories(machine_dir + "/clock");
  // The value is written to a side file, then renamed over the offset file, so a reader never sees
  // a half-written value.
  const std::string temp = path + ".new";
  std::ofstream(temp, std::ios::trunc) << (offset + ms) << "\n";
  std::filesystem::rename(temp, path);
}

std::size_t ThreadCount() {
  std::size_t count = 0;
  std::error_code ec;
  // The error_code form ends the count instead of throwing, so a missing task folder gives 0.
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

std::vector<int> EventNumbers(const std::vector<nlohmann::json>& events, const std::string& code) {
  std::vector<int> numbers;
  for (const auto& event : events) {
    // Events with no code, or another code, are skipped. The "n" value is a string and is parsed
    // with stoi.
    if (!event.contains("code") || event["code"] != code) continue;
    const auto& params = event["params"];
    if (params.contains("n")) numbers.push_back(std::stoi(params["n"].get<std::string>()));
  }
  return numbers;
}

}  // namespace korvane::testing
