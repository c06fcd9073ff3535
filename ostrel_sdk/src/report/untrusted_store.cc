#include "ostrel_sdk/src/report/untrusted_store.h"

#include <string>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

namespace ostrel::internal {
namespace {

struct OwnObject {
  const char* name;
  std::string sql;
};

}  // namespace

StoreSchema ReadSchema(SQLite::Database& database) {
  const OwnObject own[] = {
      {"ostrel_events", std::string("CREATE TABLE ") + kEventsTable},
      {"sqlite_sequence", "CREATE TABLE sqlite_sequence(name,seq)"},
  };
  bool seen[2] = {false, false};
  std::int64_t root_pages[2] = {0, 0};
  // Every row, read here rather than through what SQLite made of them.
  SQLite::Statement rows(database, "SELECT type, name, tbl_name, rootpage, sql FROM main.sqlite_master");
  while (rows.executeStep()) {
    const std::string type = rows.getColumn(0).getString();
    const std::string name = rows.getColumn(1).getString();
    const std::string table = rows.getColumn(2).getString();
    const SQLite::Column root = rows.getColumn(3);
    const SQLite::Column sql = rows.getColumn(4);
    std::size_t i = 0;
    while (i < 2 && name != own[i].name) ++i;
    // Each object once, a table of its own name, its text byte for byte, its own page.
    if (i == 2 || seen[i] || type != "table" || table != own[i].name || sql.getType() != SQLITE_TEXT ||
        sql.getString() != own[i].sql || root.getType() != SQLITE_INTEGER || root.getInt64() < 2) {
      return StoreSchema::kForeign;
    }
    seen[i] = true;
    root_pages[i] = root.getInt64();
  }
  if (!seen[0] && !seen[1]) return StoreSchema::kEmpty;
  // SQLite makes both in one statement: one without the other is not the library's.
  if (!seen[0] || !seen[1] || root_pages[0] == root_pages[1]) return StoreSchema::kForeign;
  return StoreSchema::kOwn;
}

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

StoreBounds::StoreBounds(const std::atomic<std::int64_t>* stop_deadline_ms) : stop_deadline_ms_(stop_deadline_ms) {}

bool StoreBounds::CutShort() const {
  if (stop_deadline_ms_ == nullptr) return false;
  const std::int64_t deadline = stop_deadline_ms_->load();
  return deadline != 0 && SteadyMs() >= deadline;
}

int StoreBounds::OnProgress(void* self) {
  auto* bounds = static_cast<StoreBounds*>(self);
  ++bounds->looks_;
  // Non-zero interrupts the statement (SQLITE_INTERRUPT); SQLite rolls back what it changed.
  return bounds->looks_ > kLooksPerOperation || sqlite3_memory_used() > kStatementMemory || bounds->CutShort();
}

int StoreBounds::OnBusy(void* self, int count) {
  auto* bounds = static_cast<StoreBounds*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) bounds->busy_since_ = now;
  // Zero gives up: the statement fails with SQLITE_BUSY.
  if (bounds->CutShort() || now - bounds->busy_since_ >= kBusyWait) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 1 : 5));
  return 1;
}

void StoreBounds::Apply(SQLite::Database& database) {
  sqlite3* handle = database.getHandle();
  // Another program may have written the store: its schema (triggers, views, defaults) calls no
  // function of ours nor any that may have effects, and it cannot be edited into a damaged one
  // through this connection.
  if (sqlite3_db_config(handle, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr) != SQLITE_OK ||
      sqlite3_db_config(handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr) != SQLITE_OK) {
    throw SQLite::Exception("cannot distrust the store's schema", SQLITE_ERROR);
  }
  // The store is its one file: no statement opens another one beside it.
  sqlite3_limit(handle, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, kValueLength);
  const sqlite3_int64 limit = sqlite3_hard_heap_limit64(-1);
  if (limit == 0 || limit > kProcessHeapLimit) sqlite3_hard_heap_limit64(kProcessHeapLimit);
  sqlite3_progress_handler(handle, kInstructionsPerLook, &StoreBounds::OnProgress, this);
  // In place of the plain busy time-out, which a stop could not cut short.
  sqlite3_busy_handler(handle, &StoreBounds::OnBusy, this);
  // Temporary files would lie outside the machine's rule.
  database.exec("PRAGMA temp_store=MEMORY");
}

}  // namespace ostrel::internal
