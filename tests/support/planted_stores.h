// File: tests/support/planted_stores.h
//
// Event stores that the user's own program prepares before the installer runs, each of which
// would hold a process that used it: a view in place of the table whose query never ends,
// triggers that read such a view, a default or an index that makes every row huge. Shared by
// the reporting library's tests and the installer's window tests (which link SQLite::SQLite3).
//
//   for (const PlantedStore& planted : kPlantedStores) ASSERT_EQ(PlantStore(path, planted), "");
#pragma once

#include <sqlite3.h>

#include <ostream>
#include <string>

namespace korvane::testing {

struct PlantedStore {
  const char* name;
  const char* schema;  // statements run on a new, empty file
};

inline void PrintTo(const PlantedStore& planted, std::ostream* os) { *os << planted.name; }

// The library's own table, as its store writes it.
#define KORVANE_EVENTS_TABLE                                                                               \
  "CREATE TABLE ostrel_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,priority INTEGER,"     \
  "report_count INTEGER,event_time BIGINT,event_content BLOB,last_upload_failed_time INTEGER,running INTEGER);"
// A view whose rows never end, each kept to tell it from the next (memory grows), and one
// whose rows never end and are only counted (a core spins).
#define KORVANE_ENDLESS_VIEW(name, union_kind)                                                              \
  "CREATE VIEW " name " AS WITH RECURSIVE r(n) AS (SELECT 1 " union_kind " SELECT n + 1 FROM r) "          \
  "SELECT n AS id, 'e' AS event_code, 0 AS priority, 0 AS report_count, 0 AS event_time, '{}' AS "        \
  "event_content, 0 AS last_upload_failed_time, 0 AS running FROM r;"

inline constexpr PlantedStore kPlantedStores[] = {
    {"a view over an endless query in place of the table, with INSTEAD OF triggers",
     KORVANE_ENDLESS_VIEW("ostrel_events", "UNION")
     "CREATE TRIGGER on_insert INSTEAD OF INSERT ON ostrel_events BEGIN SELECT count(*) FROM ostrel_events; END;"
     "CREATE TRIGGER on_update INSTEAD OF UPDATE ON ostrel_events BEGIN SELECT count(*) FROM ostrel_events; END;"
     "CREATE TRIGGER on_delete INSTEAD OF DELETE ON ostrel_events BEGIN SELECT count(*) FROM ostrel_events; END;"},
    {"the table with an AFTER INSERT trigger that copies an endless view into another table",
     KORVANE_EVENTS_TABLE KORVANE_ENDLESS_VIEW("endless", "UNION ALL")
     "CREATE TABLE sink(n);"
     "CREATE TRIGGER on_insert AFTER INSERT ON ostrel_events BEGIN INSERT INTO sink SELECT id FROM endless; END;"},
    {"the table with an AFTER UPDATE trigger that counts an endless view",
     KORVANE_EVENTS_TABLE KORVANE_ENDLESS_VIEW("endless", "UNION ALL")
     "CREATE TRIGGER on_update AFTER UPDATE ON ostrel_events BEGIN SELECT count(*) FROM endless; END;"
     // A row, so that the first process's reset of the running flags fires it.
     "INSERT INTO ostrel_events (event_code, event_content, running) VALUES ('held', '{}', 1);"},
    {"the table with one more column whose default is 100 MB",
     "CREATE TABLE ostrel_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,priority INTEGER,"
     "report_count INTEGER,event_time BIGINT,event_content BLOB,last_upload_failed_time INTEGER,running INTEGER,"
     "padding BLOB DEFAULT (zeroblob(100000000)));"},
    {"the table with an index on an expression of 100 MB",
     KORVANE_EVENTS_TABLE "CREATE INDEX padding ON ostrel_events(zeroblob(100000000 + id));"},
};

#undef KORVANE_ENDLESS_VIEW

// Runs statements on the store file at host_path (made when missing) as the user's program
// would: SQLite's own file layer, no rule, waiting up to 5 s for another's lock. "" on
// success, else SQLite's error text.
inline std::string ChangeStore(const std::string& host_path, const char* statements) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(host_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  char* error = nullptr;
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, 5000);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, statements, nullptr, nullptr, &error);
  std::string text = rc == SQLITE_OK ? "" : (error != nullptr ? error : sqlite3_errmsg(db));
  if (text.empty() && rc != SQLITE_OK) text = "error " + std::to_string(rc);
  sqlite3_free(error);
  sqlite3_close(db);
  return text;
}

// Makes a new store file at host_path holding the planted schema.
inline std::string PlantStore(const std::string& host_path, const PlantedStore& planted) {
  return ChangeStore(host_path, planted.schema);
}

}  // namespace korvane::testing
