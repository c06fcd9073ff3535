// File: ostrel_sdk/src/report/untrusted_store.h
//
// The event store as the untrusted input it is. The store lies in the user's application
// data, where the user's own unelevated programs (and, with a folder open to all, other
// users) may write it at any time, before the installer opens it or while it is open; what
// SQLite does with it must not hold the process:
//   - StoreBounds::Apply sets up a freshly opened connection: defensive mode and an untrusted
//     schema (no function with effects is called from it), no ATTACH, temporary data in memory
//     (platform/sqlite_files.h refuses unnamed files), and the bounds below;
//   - every statement runs under a bound of work and of memory (SQLite's progress handler, and
//     the process's SQLite heap limit), counted per store operation (StartOperation), and no
//     value or row it makes or reads is larger than kValueLength;
//   - a wait for another process's lock ends after kBusyWait;
//   - both end at once after the deadline the library's stop sets (TransportMgr::Stop), so a
//     stop waits a bounded time whatever statement the scheduler is in;
//   - ReadSchema tells whether the store holds the library's own table and nothing else; a
//     store that holds anything else is not used (RequestStorage::Init).
// A schema changed after the check (by the user's program, while the store is open) meets
// the bounds: each statement ends within them.
//
// Thread-safety: a StoreBounds belongs to the store's connection and its thread; only the
// deadline it reads is written by another thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace SQLite {
class Database;
}

namespace ostrel::internal {

// The table as the library defines it. The store makes it with "CREATE TABLE IF NOT EXISTS "
// followed by this text; SQLite keeps "CREATE TABLE " followed by this text in sqlite_master
// (it drops the IF NOT EXISTS clause, and changes nothing else of the text).
inline constexpr char kEventsTable[] =
    "ostrel_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,priority INTEGER,report_count "
    "INTEGER,event_time BIGINT,event_content BLOB,last_upload_failed_time INTEGER,running INTEGER)";

// What the store's schema holds.
enum class StoreSchema {
  kEmpty,    // nothing yet: a new store
  kOwn,      // exactly the library's table and the sqlite_sequence of its AUTOINCREMENT
  kForeign,  // anything else: another table, a view, a trigger, an index, another text
};

// Reads main.sqlite_master itself and compares every row with the library's own objects.
// Throws SQLite::Exception (a schema that SQLite cannot even parse).
StoreSchema ReadSchema(SQLite::Database& database);

// The milliseconds of the steady clock, the unit of the stop's deadline.
std::int64_t SteadyMs();

class StoreBounds {
 public:
  // How many virtual-machine instructions run between two looks of the progress handler.
  static constexpr int kInstructionsPerLook = 1000;
  // The work one store operation may do: 20 million instructions. Loading the due rows of a
  // store that holds 100,000 parked events takes about 1.3 million, the first-process reset of
  // as many rows 1.4 million: a store of a million rows still works, and the bound is reached
  // in well under a second.
  static constexpr std::uint32_t kLooksPerOperation = 20'000;
  // SQLite's memory in the whole process beyond which a statement on the store is
  // interrupted. The process's genuine use is a few MiB: a page cache of 2 MiB for each
  // connection (the store's, the registry's), and at most ten loaded events.
  static constexpr std::int64_t kStatementMemory = 64 << 20;
  // SQLite's hard heap limit. It holds for the whole process (the registry's store too), so it
  // stays far above any genuine use; it catches what the progress handler cannot see in time,
  // a single allocation of hundreds of MiB, which then fails instead of being made. Since a
  // store statement is interrupted at kStatementMemory, another connection of the process
  // meets this limit only at the moment of such an allocation, which fails and frees nothing
  // it had not taken.
  static constexpr std::int64_t kProcessHeapLimit = 256 << 20;
  // The largest text, blob or row the store's statements make or read. An event's row holds a
  // few KiB (an upload frame holds at most 64 KiB of it compressed); without this bound a
  // default or a trigger could write a gigabyte in one instruction, which no look sees.
  static constexpr int kValueLength = 16 << 20;
  // How long a statement waits for another process's lock on the store.
  static constexpr std::chrono::milliseconds kBusyWait{5000};

  // stop_deadline_ms: SteadyMs() after which every wait and every long statement ends at once,
  // 0 while there is none. May be null (no stop ever cuts the store short).
  explicit StoreBounds(const std::atomic<std::int64_t>* stop_deadline_ms);
  StoreBounds(const StoreBounds&) = delete;
  StoreBounds& operator=(const StoreBounds&) = delete;

  // Sets up a connection just opened on the store (see the top). The connection must not
  // outlive this object. Throws SQLite::Exception.
  void Apply(SQLite::Database& database);
  // A new store operation begins: its work is counted afresh.
  void StartOperation() { looks_ = 0; }
  // Whether the stop's deadline has passed.
  bool CutShort() const;

 private:
  static int OnProgress(void* self);
  static int OnBusy(void* self, int count);

  const std::atomic<std::int64_t>* stop_deadline_ms_;
  std::uint32_t looks_ = 0;
  std::chrono::steady_clock::time_point busy_since_;
};

}  // namespace ostrel::internal
