#include "ostrel_sdk/src/report/request_storage.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "ostrel_sdk/src/report/ensure_utf8.h"
#include "ostrel_sdk/src/report/untrusted_store.h"
#include "ostrel_sdk/src/report/utils/log/log_stream.h"
#include "platform/bounded_json.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "platform/mutex.h"
#include "platform/path.h"
#include "platform/sqlite_files.h"
#include "platform/text.h"

namespace ostrel {
namespace {

constexpr char kStorageSource[] = "storage";
// Several processes share one file: a writer waits for another's commit instead of
// failing with "database is locked".
constexpr int kBusyTimeoutMs = static_cast<int>(internal::StoreBounds::kBusyWait.count());

void LogError(const char* function, const std::string& text) {
  if (Ostrel::LoggingOn()) Ostrel::LogStream(3, kStorageSource, function, __LINE__) << text;
}

// Runs a statement of the store's opening. SQLite answers "database is locked" at once,
// without the busy wait, to a connection that meets another one switching a new file to
// WAL: of several programs that open one new store together, all but one would run without
// it. Such an answer is tried again until the busy time-out, or until the library's stop.
void ExecWhileBusy(SQLite::Database& database, const internal::StoreBounds& bounds, const char* statement) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  for (;;) {
    try {
      database.exec(statement);
      return;
    } catch (const SQLite::Exception& e) {
      if (e.getErrorCode() != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline || bounds.CutShort()) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::uint32_t NowSeconds() { return static_cast<std::uint32_t>(std::time(nullptr)); }

void SqlPower(sqlite3_context* context, int argc, sqlite3_value** argv) {
  if (argc != 2) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_result_double(context, std::pow(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1])));
}

// Makes the folder and every missing one on the way, by the walk that passes no link a user
// could have put there (the folders are the user's); true when it is a folder afterwards.
bool MakeFolder(const std::u16string& folder) {
  win::HANDLE made = platform::WalkToFolder(folder, win::OPEN_ALWAYS);
  if (made == win::INVALID_HANDLE_VALUE) return false;
  win::CloseHandle(made);
  return true;
}

std::string Utf8OrEmpty(const std::string& text) { return CountUtf8CodePoints(text) < 0 ? std::string() : text; }

}  // namespace

std::string GetStorageDir(const std::string& folder) {
  if (!folder.empty()) {
    // A configured folder that does not exist yet (a fresh machine) is created; one behind a
    // link is not, and the store's open refuses that way too (platform/sqlite_files.h).
    MakeFolder(platform::Utf8ToUtf16(folder));
    return folder;
  }
  char appdata[win::MAX_PATH + 1] = {};
  if (win::FAILED(win::SHGetFolderPathA(nullptr, win::CSIDL_APPDATA | win::CSIDL_FLAG_CREATE, nullptr,
                                        win::SHGFP_TYPE_CURRENT, appdata)))
    return folder;
  const std::string path = std::string(appdata) + "\\Mirovex\\ostrel";
  if (!MakeFolder(platform::AnsiToUtf16(path))) return folder;
  return path;
}

std::string RequestStorage::MakeDbFileName(const std::string& app_key) {
  // The key is the host's text; anything but a plain name is written as %XX so that no key
  // can make the file land outside the folder.
  static const char kHex[] = "0123456789ABCDEF";
  std::string name = "zq_";
  for (unsigned char c : app_key) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      name.push_back(static_cast<char>(c));
    } else {
      name.push_back('%');
      name.push_back(kHex[c >> 4]);
      name.push_back(kHex[c & 15]);
    }
  }
  return name + "_" + "0e" + ".db";
}

namespace {

std::u16string DbPathIn(const std::string& storage_dir, const std::string& app_key) {
  std::u16string path = platform::Utf8ToUtf16(storage_dir);
  if (!path.empty() && path.back() != u':' && path.back() != u'/' && path.back() != u'\\') path += u'\\';
  return path + platform::Utf8ToUtf16(RequestStorage::MakeDbFileName(app_key));
}

}  // namespace

std::u16string RequestStorage::GetDbPath(const std::string& folder, const std::string& app_key) {
  return DbPathIn(GetStorageDir(folder), app_key);
}

std::string RequestStorage::ParamsToJson(const ParamMap& params) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : params) object[key] = value;
  // Keys reach here as the caller gave them; a dump that threw on a stray byte would end
  // the scheduler thread.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RequestStorage::RequestStorage(const std::atomic<std::int64_t>* stop_deadline_ms)
    : bounds_(std::make_unique<internal::StoreBounds>(stop_deadline_ms)) {}
RequestStorage::~RequestStorage() = default;

bool RequestStorage::Init(const std::string& folder, const std::string& app_key) {
  const std::string storage_dir = GetStorageDir(folder);
  if (storage_dir.empty()) {
    // No default folder could be made (a link or a file on its way): a bare file name would
    // put the store in whatever the current folder is.
    LogError("RequestStorage::Init", "db init error:no folder for the store");
    return false;
  }
  const std::u16string windows_path = DbPathIn(storage_dir, app_key);
  const std::string shown = platform::Utf16ToUtf8(windows_path);
  const std::string narrow = platform::Utf16ToAnsi(windows_path);
  if (folder.size() != Utf8OrEmpty(folder).size() || narrow.size() > 259) {
    LogError("RequestStorage::Init", "db init error:path cannot be used, path: " + shown);
    return false;
  }
  const auto host = platform::ToHostPath(windows_path);
  if (!host.ok()) {
    LogError("RequestStorage::Init", "db init error:path cannot be mapped, path: " + shown);
    return false;
  }
  bounds_->StartOperation();
  try {
    // The folder is the user's: the machine's rule opens the store and its journals
    // (platform/sqlite_files.h), and what is in the file is treated as untrusted input.
    database_ = std::make_shared<SQLite::Database>(
        *host, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, kBusyTimeoutMs, platform::SqliteMachineVfs());
    bounds_->Apply(*database_);
    // Looked at before anything runs on it: a foreign store is left as it was.
    if (internal::ReadSchema(*database_) == internal::StoreSchema::kForeign) {
      LogError("RequestStorage::Init", "db init error:the store holds more than the library's table, path: " + shown);
      database_.reset();
      return false;
    }
  } catch (const SQLite::Exception& e) {
    LogError("RequestStorage::Init", std::string("db init error:") + e.what() + ", path: " + shown);
    database_.reset();
    return false;
  }
  if (!CreateTableIfNotExist()) {
    database_.reset();
    return false;
  }
  return UpdateRequestState(app_key);
}

bool RequestStorage::CreateTableIfNotExist() {
  try {
    // Only the store's own statements call it, never its schema.
    sqlite3_create_function_v2(database_->getHandle(), "POWER", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                               SqlPower, nullptr, nullptr, nullptr);
    ExecWhileBusy(*database_, *bounds_, (std::string("CREATE TABLE IF NOT EXISTS ") + internal::kEventsTable).c_str());
    database_->exec("SELECT POWER(2, 2)");
    ExecWhileBusy(*database_, *bounds_, "PRAGMA journal_mode=WAL;PRAGMA synchronous=FULL;");
    // Once more after the table is made: another program may have written the file meanwhile.
    if (internal::ReadSchema(*database_) != internal::StoreSchema::kOwn) {
      LogError("RequestStorage::CreateTableIfNotExist", "db query error:the store holds more than the library's table");
      return false;
    }
    return true;
  } catch (const SQLite::Exception& e) {
    LogError("RequestStorage::CreateTableIfNotExist", std::string("db query error:") + e.what());
    return false;
  }
}

namespace {

// The mutex lives as long as the process: its existence tells later processes that this
// one still holds rows.
bool AcquireInstanceMutex(const std::string& app_key) {
  const std::string name = "NostrelClient_" + app_key;
  win::HANDLE handle = win::CreateMutexW(nullptr, win::TRUE, platform::Utf8ToUtf16(name));
  const bool existed = handle != nullptr && win::GetLastError() == win::ERROR_ALREADY_EXISTS;
  // Never closed; kept where the process can still reach it.
  static auto* held = new std::vector<win::HANDLE>;
  static std::mutex held_lock;
  std::lock_guard<std::mutex> guard(held_lock);
  if (handle != nullptr) held->push_back(handle);
  return existed;
}

}  // namespace

bool RequestStorage::UpdateRequestState(const std::string& app_key) {
  if (AcquireInstanceMutex(app_key)) return true;
  try {
    ExecWhileBusy(*database_, *bounds_, "UPDATE ostrel_events SET running = 0");
    LogError("RequestStorage::UpdateRequestState", "update db state........");
    return true;
  } catch (const SQLite::Exception& e) {
    LogError("RequestStorage::UpdateRequestState", std::string("db query error:") + e.what());
    return false;
  }
}

bool RequestStorage::RecordRequest(const std::shared_ptr<OstrelRequest>& request, bool running,
                                   std::int64_t& row_id) {
  if (!database_ || !request) return false;
  bounds_->StartOperation();
  try {
    const std::string content = ParamsToJson(request->params());
    SQLite::Statement insert(*database_,
                             "INSERT INTO ostrel_events (event_code, priority, report_count, event_time, "
                             "event_content, last_upload_failed_time, running) VALUES (?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, request->event_code());
    insert.bind(2, static_cast<std::int64_t>(request->priority()));
    insert.bind(3, static_cast<std::int64_t>(request->attempts()));
    insert.bind(4, static_cast<std::int64_t>(request->event_time()));
    insert.bind(5, content.data(), static_cast<int>(content.size()));
    insert.bind(6, static_cast<std::int64_t>(0));
    insert.bind(7, static_cast<std::int64_t>(running ? 1 : 0));
    insert.exec();
    SQLite::Statement last(*database_, "SELECT last_insert_rowid()");
    if (!last.executeStep()) return false;
    row_id = last.getColumn(0).getInt64();
    return true;
  } catch (const SQLite::Exception& e) {
    LogError("RequestStorage::RecordRequest", std::string("db query error:") + e.what());
    return false;
  }
}

bool RequestStorage::DeleteRequest(std::int64_t row_id) {
  if (!database_) return false;
  bounds_->StartOperation();
  try {
    SQLite::Statement remove(*database_, "DELETE FROM ostrel_events WHERE id=?");
    remove.bind(1, row_id);
    return remove.exec() == 1;
  } catch (const SQLite::Exception& e) {
    LogError("RequestStorage::DeleteRequest", std::string("db query error:") + e.what());
    return false;
  }
}

bool RequestStorage::UpdateRow(const std::shared_ptr<OstrelRequest>& request, bool park, const char* function) {
  if (!database_ || !request) return false;
  bounds_->StartOperation();
  try {
    const std::string content = ParamsToJson(request->params());
    SQLite::Statement update(*database_,
                             park ? "UPDATE ostrel_events SET event_content = ?, report_count = ?, "
                                    "last_upload_failed_time = ?, running = ? WHERE id=?"
                                  : "UPDATE ostrel_events SET event_content = ?, report_count = ?, "
                                    "last_upload_failed_time = ? WHERE id=?");
    update.bind(1, content.data(), static_cast<int>(content.size()));
    update.bind(2, static_cast<std::int64_t>(request->attempts()));
    update.bind(3, static_cast<std::int64_t>(NowSeconds()));
    if (park) {
      update.bind(4, static_cast<std::int64_t>(0));
      update.bind(5, request->row_id());
    } else {
      update.bind(4, request->row_id());
    }
    update.exec();
    return true;
  } catch (const SQLite::Exception& e) {
    LogError(function, std::string("db query error:") + e.what());
    return false;
  }
}

bool RequestStorage::UpdateRequest(const std::shared_ptr<OstrelRequest>& request) {
  return UpdateRow(request, false, "RequestStorage::UpdateRequest");
}

bool RequestStorage::UpdateFailedRequest(const std::shared_ptr<OstrelRequest>& request) {
  return UpdateRow(request, true, "RequestStorage::UpdateFailedRequest");
}

bool RequestStorage::ReleaseRequest(std::int64_t row_id) {
  if (!database_) return false;
  bounds_->StartOperation();
  try {
    SQLite::Statement release(*database_, "UPDATE ostrel_events SET running = 0 WHERE id=?");
    release.bind(1, row_id);
    release.exec();
    return true;
  } catch (const SQLite::Exception& e) {
    LogError("RequestStorage::ReleaseRequest", std::string("db query error:") + e.what());
    return false;
  }
}

bool RequestStorage::BeginBatch() {
  if (!database_) return false;
  bounds_->StartOperation();
  try {
    database_->exec("BEGIN IMMEDIATE");
    return true;
  } catch (const SQLite::Exception& e) {
    LogError("RequestStorage::BeginBatch", std::string("db query error:") + e.what());
    return false;
  }
}

bool RequestStorage::CommitBatch() {
  if (!database_) return false;
  bounds_->StartOperation();
  try {
    database_->exec("COMMIT");
    return true;
  } catch (const SQLite::Exception& e) {
    LogError("RequestStorage::CommitBatch", std::string("db query error:") + e.what());
  }
  try {
    if (!database_->getHandle() || sqlite3_get_autocommit(database_->getHandle()) == 0) database_->exec("ROLLBACK");
  } catch (const SQLite::Exception&) {
  }
  return false;
}

bool RequestStorage::InBatch() const {
  return database_ && database_->getHandle() && sqlite3_get_autocommit(database_->getHandle()) == 0;
}

std::string RetryDueClause() {
  std::string clause;
  // The current time is bound to this parameter when the query runs.
  clause.append(" ( ").append("?");
  clause.append(" - ").append("last_upload_failed_time").append(" ) ").append(" > ");
  clause.append(" POWER( ").append(" ( ").append("report_count").append(" - ").append("3").append(" + 1 )");
  clause.append(" , ").append(" 2 ").append(" ) ");
  return clause;
}

std::list<std::shared_ptr<OstrelRequest>> RequestStorage::LoadPendingRequests() {
  std::list<std::shared_ptr<OstrelRequest>> out;
  if (!database_) return out;
  std::string query;
  query.append("SELECT * FROM ").append("ostrel_events").append(" WHERE ").append("running").append(" = ");
  query.append("0").append(" AND ").append(" ( ").append("report_count").append(" < ").append("10");
  query.append(" OR ").append(RetryDueClause()).append(" ) ").append(" ORDER BY ").append("priority");
  query.append(" DESC ").append(" , ").append("id").append(" ASC ").append(" , ").append("report_count");
  query.append(" DESC ").append(" LIMIT ").append("10");
  ReadPendingRows(query, out);
  return out;
}

namespace {

// The stored content as a parameter map; false for anything but an object of strings. The
// depth is bounded before anything is built: a row of the file may hold any text.
bool ParseContent(const std::string& text, ParamMap& params) {
  nlohmann::json object;
  try {
    object = platform::ParseBoundedJson(text);
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  if (!object.is_object()) return false;
  for (const auto& [key, value] : object.items()) {
    if (!value.is_string()) return false;
    params[key] = value.get<std::string>();
  }
  return true;
}

}  // namespace

void RequestStorage::ReadPendingRows(const std::string& query, std::list<std::shared_ptr<OstrelRequest>>& out) {
  std::list<std::shared_ptr<OstrelRequest>> loaded;
  bounds_->StartOperation();
  try {
    // Immediate: the rows read are flagged in the same transaction, and a read lock that
    // had to become a write lock after another process's commit could not wait for it.
    SQLite::Transaction transaction(*database_, SQLite::TransactionBehavior::IMMEDIATE);
    SQLite::Statement select(*database_, query);
    select.bind(1, static_cast<std::int64_t>(NowSeconds()));
    while (select.executeStep()) {
      const std::int64_t id = select.getColumn(0).getInt64();
      const SQLite::Column code_column = select.getColumn(1);
      const std::string code(static_cast<const char*>(code_column.getBlob()),
                             static_cast<std::size_t>(code_column.getBytes()));
      const SQLite::Column content_column = select.getColumn(5);
      const std::string content(static_cast<const char*>(content_column.getBlob()),
                                static_cast<std::size_t>(content_column.getBytes()));
      ParamMap params;
      if (!ParseContent(content, params)) {
        // A damaged or foreign row can never be rebuilt; left in place it would stay first
        // in the load order for ever.
        SQLite::Statement remove(*database_, "DELETE FROM ostrel_events WHERE id=?");
        remove.bind(1, id);
        remove.exec();
        LogError("RequestStorage::LoadPendingRequests", "dropped a row that is not an object of strings");
        continue;
      }
      auto request = std::make_shared<OstrelRequest>(code, params);
      request->set_row_id(id);
      request->set_priority(static_cast<std::int32_t>(select.getColumn(2).getInt64()));
      request->set_attempts(static_cast<std::uint32_t>(select.getColumn(3).getInt64()));
      request->set_event_time(select.getColumn(4).getInt64());
      loaded.push_back(std::move(request));
      SQLite::Statement flag(*database_, "UPDATE ostrel_events SET running=1 WHERE id=?");
      flag.bind(1, id);
      flag.executeStep();
    }
    transaction.commit();
  } catch (const SQLite::Exception& e) {
    // The rollback undid the running flags: handing these rows out now as well would send
    // them twice (they stay due for the next load).
    LogError("RequestStorage::LoadPendingRequests", std::string("LoadPendingRequests db error:") + e.what());
    return;
  }
  out.splice(out.end(), loaded);
}

}  // namespace ostrel
