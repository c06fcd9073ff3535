// File: ostrel_sdk/src/report/request_storage.h
//
// RequestStorage: the persistent queue of events, one SQLite database per app key, table
// ostrel_events. Used only on the scheduler thread; several processes may use one file at
// once (WAL, a busy time-out, and the first-process rule through a named mutex). No
// operation throws: database errors are logged and reported by the result. The file is
// untrusted input (untrusted_store.h): a store whose schema is not the library's own is not
// used, and every operation runs under a bound of work, memory and waiting.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "ostrel_sdk/src/report/ostrel_request.h"

namespace SQLite {
class Database;
}

namespace ostrel {

namespace internal {
class StoreBounds;
}

class RequestStorage {
 public:
  // stop_deadline_ms: where the library's stop puts the time (internal::SteadyMs) after which
  // the store's waits and long statements end at once; 0 while none. Null: never.
  explicit RequestStorage(const std::atomic<std::int64_t>* stop_deadline_ms = nullptr);
  ~RequestStorage();
  RequestStorage(const RequestStorage&) = delete;
  RequestStorage& operator=(const RequestStorage&) = delete;

  // folder: UTF-8 Windows path, or empty for the default folder. Creates a missing folder.
  bool Init(const std::string& folder, const std::string& app_key);
  bool RecordRequest(const std::shared_ptr<OstrelRequest>& request, bool running, std::int64_t& row_id);
  bool DeleteRequest(std::int64_t row_id);
  bool UpdateRequest(const std::shared_ptr<OstrelRequest>& request);
  bool UpdateFailedRequest(const std::shared_ptr<OstrelRequest>& request);
  // Sets running = 0 without counting an attempt: a held row that this process gives back.
  bool ReleaseRequest(std::int64_t row_id);
  // One transaction around the writes of a scheduler pass, so that they share one flush to
  // disk. Commit gives false after rolling back: the caller records its new rows again.
  bool BeginBatch();
  bool CommitBatch();
  // Whether the batch's transaction is still open (SQLite ends it on some errors).
  bool InBatch() const;
  // At most 10 due rows, rebuilt as requests and marked running in the same transaction.
  // When the transaction is rolled back the list is empty: those rows stay parked.
  std::list<std::shared_ptr<OstrelRequest>> LoadPendingRequests();

  // The database file's Windows path for a folder and key (also used by tools and tests).
  static std::u16string GetDbPath(const std::string& folder, const std::string& app_key);
  static std::string MakeDbFileName(const std::string& app_key);
  // The JSON text stored for a parameter map; bytes that are not UTF-8 become U+FFFD.
  static std::string ParamsToJson(const ParamMap& params);

 private:
  bool CreateTableIfNotExist();
  bool UpdateRequestState(const std::string& app_key);
  void ReadPendingRows(const std::string& query, std::list<std::shared_ptr<OstrelRequest>>& out);
  bool UpdateRow(const std::shared_ptr<OstrelRequest>& request, bool park, const char* function);

  // Before the connection: its handlers point here, so it is destroyed after it.
  std::unique_ptr<internal::StoreBounds> bounds_;
  std::shared_ptr<SQLite::Database> database_;
};

// " ( ? - last_upload_failed_time )  >  POWER(  ( report_count - 3 + 1 ) ,  2  ) ", the
// parameter being the current time in whole seconds.
std::string RetryDueClause();
// The folder the store uses for a configured one (created when missing); "" when the
// default folder cannot be made.
std::string GetStorageDir(const std::string& folder);

}  // namespace ostrel
