// The registry store on SQLite; see platform/internal/registry_store.h.
#include "platform/internal/registry_store.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/internal/registry_rules.h"
#include "platform/machine.h"

namespace platform::internal {
namespace {

// Long enough for a setup program's burst of writes; a writer that waits this long is stuck.
constexpr int kBusyTimeoutMs = 30000;

// Lets DbPtr close the connection when it goes away, including on ForMachine's path where the open
// failed.
struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbCloser>;

// One prepared statement; finalized on scope exit.
class Stmt {
 public:
  // A failed prepare is kept in rc_. Every later Bind is then skipped and Step returns that code,
  // so a chain like Bind(...).Bind(...).Step() reports the first failure at its end.
  Stmt(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  // sqlite3_finalize accepts a null statement, so a failed prepare needs no special case here.
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& Bind(int i, std::int64_t v) {
    if (rc_ == SQLITE_OK) rc_ = sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  // Never binds NULL: an empty blob stays an empty blob.
  Stmt& Bind(int i, const std::string& blob) {
    if (rc_ == SQLITE_OK) {
      // A null pointer would bind SQL NULL, which the NOT NULL blob columns reject.
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the temporaries passed in may die before
      // Step.
      rc_ = sqlite3_bind_blob(stmt_, i, blob.empty() ? "" : blob.data(),
                              static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    }
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() {
    if (rc_ != SQLITE_OK) return rc_;
    return sqlite3_step(stmt_);
  }
  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_, col); }
  std::string Blob(int col) const {
    const void* p = sqlite3_column_blob(stmt_, col);
    int n = sqlite3_column_bytes(stmt_, col);
    // SQLite gives a null pointer for a zero-length blob; it becomes an empty string here.
    return p == nullptr ? std::string() : std::string(static_cast<const char*>(p), n);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// One transaction; rolled back unless committed.
class Txn {
 public:
  // BEGIN IMMEDIATE takes the write lock at once, waiting under the busy timeout, rather than at
  // the first write inside the transaction. A failed BEGIN is kept in rc_, and the destructor then
  // issues nothing.
  Txn(sqlite3* db, bool write) : db_(db) { rc_ = Exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN"); }
  ~Txn() {
    // Any return before Commit, or a Commit that failed, undoes the changes.
    if (rc_ == SQLITE_OK && !done_) Exec(db_, "ROLLBACK");
  }
  bool ok() const { return rc_ == SQLITE_OK; }
  bool Commit() {
    done_ = Exec(db_, "COMMIT") == SQLITE_OK;
    return done_;
  }

 private:
  sqlite3* db_;
  int rc_;
  bool done_ = false;
};

// Names are stored as UTF-16LE bytes, folded names as UTF-16BE so that byte order is
// code-unit order for the subkey enumeration.
std::string NameBlob(std::u16string_view name) {
  // Low byte first: 0x0041 becomes the bytes 41 00. NameFromBlob reads the same order back.
  std::string out(name.size() * 2, '\0');
  for (size_t i = 0; i < name.size(); ++i) {
    out[2 * i] = static_cast<char>(name[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(name[i] >> 8);
  }
  return out;
}

// High byte first, so ORDER BY fold, which compares blobs byte by byte, follows code-unit order.
// 0x0100 gives 01 00 and sorts after 0x00FF's 00 FF; little-endian bytes would reverse the two.
std::string FoldBlob(std::u16string_view name) {
  std::string out(name.size() * 2, '\0');
  for (size_t i = 0; i < name.size(); ++i) {
    char16_t c = internal::FoldChar(name[i]);
    out[2 * i] = static_cast<char>(c >> 8);
    out[2 * i + 1] = static_cast<char>(c & 0xFF);
  }
  return out;
}

std::u16string NameFromBlob(const std::string& blob) {
  std::u16string out(blob.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char16_t>(static_cast<unsigned char>(blob[2 * i]) |
                                   (static_cast<unsigned char>(blob[2 * i + 1]) << 8));
  }
  return out;
}

std::int64_t NowFileTime() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // Nanoseconds divided by 100 give the 100-ns ticks that FILETIME counts.
  auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
  return ticks + 116444736000000000LL;  // 1601 -> 1970
}

template <typename T>
StatusOr<T> Err(win::DWORD code) {
  return StatusOr<T>::Error(code);
}

// 0 when the key row exists, 1018 when gone, a store code when the read failed.
win::DWORD KeyAlive(sqlite3* db, KeyId key) {
  // Runs inside the caller's transaction, so the answer holds for the rest of that transaction.
  Stmt s(db, "SELECT 1 FROM keys WHERE id = ?1");
  int rc = s.Bind(1, key).Step();
  if (rc == SQLITE_ROW) return win::ERROR_SUCCESS;
  if (rc == SQLITE_DONE) return win::ERROR_KEY_DELETED;
  return win::ERROR_CANTREAD;
}

// The child's id, 0 when missing, -1 on a store failure.
KeyId Child(sqlite3* db, KeyId parent, std::u16string_view name) {
  // UNIQUE(parent, fold) allows at most one row, so the first step decides. Matching on the folded
  // name makes the lookup ignore case.
  Stmt s(db, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
  int rc = s.Bind(1, parent).Bind(2, FoldBlob(name)).Step();
  if (rc == SQLITE_ROW) return s.Int(0);
  return rc == SQLITE_DONE ? 0 : -1;
}

bool Touch(sqlite3* db, KeyId key) {
  // Stamps the key's last-write time. Set and DeleteValue call it before they commit.
  Stmt s(db, "UPDATE keys SET written = ?2 WHERE id = ?1");
  return s.Bind(1, key).Bind(2, NowFileTime()).Step() == SQLITE_DONE;
}

// Walks parts below parent inside an open transaction.
StatusOr<KeyId> Walk(sqlite3* db, KeyId parent, const std::vector<std::u16string>& parts,
                     win::DWORD read_error) {
  // The starting key is checked first, so a deleted parent gives ERROR_KEY_DELETED rather than
  // not-found. With no parts the parent itself is returned.
  win::DWORD alive = KeyAlive(db, parent);
  // read_error lets the caller report a store failure as either a read or a write error.
  if (alive != win::ERROR_SUCCESS) return Err<KeyId>(alive == win::ERROR_CANTREAD ? read_error : alive);
  KeyId id = parent;
  for (const auto& part : parts) {
    id = Child(db, id, part);
    if (id < 0) return Err<KeyId>(read_error);
    if (id == 0) return Err<KeyId>(win::ERROR_FILE_NOT_FOUND);
  }
  return id;
}

// Keys form a tree through parent ids. Each row keeps its name as written beside the folded form,
// and the unique index on the folded form stops two siblings or two values from differing only in
// case.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  fold BLOB NOT NULL,"
    "  written INTEGER NOT NULL DEFAULT 0,"
    "  UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  key INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  fold BLOB NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  UNIQUE(key, fold));";

// Makes sure the tables and the three root rows exist. ForMachine reports a false return as
// ERROR_CANTOPEN.
bool SetUp(sqlite3* db) {
  // Set before anything else, so the statements below also wait for a lock held by another
  // process.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // WAL lets readers run beside a writer in another process; if another opener holds the
  // lock right now the mode stays as it is, which is still correct, only slower.
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "PRAGMA synchronous=NORMAL");
  Txn txn(db, true);
  if (!txn.ok() || Exec(db, kSchema) != SQLITE_OK) return false;
  for (auto hive : {internal::Hive::kClassesRoot, internal::Hive::kCurrentUser,
                    internal::Hive::kLocalMachine}) {
    // Each root's row id is its Hive value and its parent is 0. OR IGNORE keeps the rows already
    // there when an existing file is opened.
    Stmt s(db, "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(?1, 0, ?2, ?3)");
    std::u16string_view name = internal::HiveName(hive);
    if (s.Bind(1, static_cast<std::int64_t>(hive)).Bind(2, NameBlob(name)).Bind(3, FoldBlob(name))
            .Step() != SQLITE_DONE) {
      return false;
    }
  }
  return txn.Commit();
}

// g_store_mutex guards g_store and g_store_generation; every caller shares the one store until the
// generation changes.
std::mutex g_store_mutex;
std::unique_ptr<RegistryStore> g_store;
std::uint64_t g_store_generation = 0;

}  // namespace

// mu keeps this process's calls on the one connection from interleaving their transactions. Other
// processes are held off by SQLite's file locks.
struct RegistryStore::Impl {
  DbPtr db;
  std::mutex mu;
};

RegistryStore::RegistryStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RegistryStore::~RegistryStore() = default;

// While the generation matches, the shared store is returned. A different generation drops the
// current store and opens the file again, so calls with 1, 1, 2 open it twice.
StatusOr<RegistryStore*> RegistryStore::ForMachine(std::uint64_t generation) {
  std::lock_guard<std::mutex> lock(g_store_mutex);
  if (g_store && g_store_generation == generation) return g_store.get();
  g_store.reset();
  std::string path = Machine::Get().FolderPath("registry.db");
  sqlite3* raw = nullptr;
  // FULLMUTEX opens the connection in serialized mode, so SQLite also guards it across threads.
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  // Owned before rc is checked: sqlite3_open_v2 can hand back a handle even when it fails, and
  // that handle must still be closed.
  DbPtr db(raw);
  if (rc != SQLITE_OK || !SetUp(db.get())) return Err<RegistryStore*>(win::ERROR_CANTOPEN);
  auto impl = std::make_unique<Impl>();
  impl->db = std::move(db);
  g_store.reset(new RegistryStore(std::move(impl)));
  g_store_generation = generation;
  return g_store.get();
}

StatusOr<KeyId> RegistryStore::Find(KeyId parent, const std::vector<std::u16string>& parts) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  sqlite3* db = impl_->db.get();
  // A read transaction makes the whole walk see one state of the tree.
  Txn txn(db, false);
  if (!txn.ok()) return Err<KeyId>(win::ERROR_CANTREAD);
  return Walk(db, parent, parts, win::ERROR_CANTREAD);
}

StatusOr<CreatedKey> RegistryStore::Create(KeyId parent, const std::vector<std::u16string>& parts) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  sqlite3* db = impl_->db.get();
  // Every missing part is inserted within one write transaction, so a failure partway leaves none
  // of them behind.
  Txn txn(db, true);
  if (!txn.ok()) return Err<CreatedKey>(win::ERROR_CANTWRITE);
  win::DWORD alive = KeyAlive(db, parent);
  if (alive != win::ERROR_SUCCESS) {
    return Err<CreatedKey>(alive == win::ERROR_CANTREAD ? win::ERROR_CANTWRITE : alive);
  }
  CreatedKey out{parent, false};
  for (const auto& part : parts) {
    KeyId id = Child(db, out.id, part);
    if (id < 0) return Err<CreatedKey>(win::ERROR_CANTWRITE);
    // Only the last part sets created. For {"A","B"} with both missing it ends true; with B
    // already there it ends false even if A was just made. With no parts it stays false and id is
    // the parent.
    out.created = id == 0;
    if (id == 0) {
      Stmt s(db, "INSERT INTO keys(parent, name, fold, written) VALUES(?1, ?2, ?3, ?4)");
      // A new key's last-write time is its creation time. The parent's time is left as it was.
      if (s.Bind(1, out.id).Bind(2, NameBlob(part)).Bind(3, FoldBlob(part)).Bind(4, NowFileTime())
              .Step() != SQLITE_DONE) {
        return Err<CreatedKey>(win::ERROR_CANTWRITE);
      }
      // AUTOINCREMENT never reuses a deleted key's id, so KeyAlive on a stale id keeps reporting
      // the key as deleted.
      id = sqlite3_last_insert_rowid(db);
    }
    out.id = id;
  }
  if (!txn.Commit()) return Err<CreatedKey>(win::ERROR_CANTWRITE);
  return out;
}

Status RegistryStore::DeleteKey(KeyId parent, const std::vector<std::u16string>& parts) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  sqlite3* db = impl_->db.get();
  Txn txn(db, true);
  if (!txn.ok()) return Status::Error(win::ERROR_CANTWRITE);
  auto id = Walk(db, parent, parts, win::ERROR_CANTWRITE);
  if (!id.ok()) return Status::Error(id.code());
  Stmt children(db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
  int rc = children.Bind(1, *id).Step();
  // A key that still has subkeys is refused, so removing a tree takes one call per key, deepest
  // first.
  if (rc == SQLITE_ROW) return Status::Error(win::ERROR_ACCESS_DENIED);
  if (rc != SQLITE_DONE) return Status::Error(win::ERROR_CANTWRITE);
  // Values go before the key row, within one transaction, so no value is left with a missing key.
  Stmt vals(db, "DELETE FROM vals WHERE key = ?1");
  Stmt key(db, "DELETE FROM keys WHERE id = ?1");
  if (vals.Bind(1, *id).Step() != SQLITE_DONE || key.Bind(1, *id).Step() != SQLITE_DONE ||
      !txn.Commit()) {
    return Status::Error(win::ERROR_CANTWRITE);
  }
  return Status();
}

StatusOr<StoredValue> RegistryStore::Query(KeyId key, const std::u16string& name) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  sqlite3* db = impl_->db.get();
  Txn txn(db, false);
  if (!txn.ok()) return Err<StoredValue>(win::ERROR_CANTREAD);
  win::DWORD alive = KeyAlive(db, key);
  if (alive != win::ERROR_SUCCESS) return Err<StoredValue>(alive);
  Stmt s(db, "SELECT name, type, data FROM vals WHERE key = ?1 AND fold = ?2");
  // Found by folded name, but the name returned is the stored one, in its original case.
  int rc = s.Bind(1, key).Bind(2, FoldBlob(name)).Step();
  if (rc == SQLITE_DONE) return Err<StoredValue>(win::ERROR_FILE_NOT_FOUND);
  if (rc != SQLITE_ROW) return Err<StoredValue>(win::ERROR_CANTREAD);
  return StoredValue{NameFromBlob(s.Blob(0)), static_cast<std::uint32_t>(s.Int(1)), s.Blob(2)};
}

Status RegistryStore::Set(KeyId key, const std::u16string& name, std::uint32_t type,
                          const std::string& data) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  sqlite3* db = impl_->db.get();
  Txn txn(db, true);
  if (!txn.ok()) return Status::Error(win::ERROR_CANTWRITE);
  win::DWORD alive = KeyAlive(db, key);
  if (alive != win::ERROR_SUCCESS) {
    return Status::Error(alive == win::ERROR_CANTREAD ? win::ERROR_CANTWRITE : alive);
  }
  // An existing value keeps its place in the enumeration and the case of its name.
  Stmt s(db,
         "INSERT INTO vals(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
         "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  if (s.Bind(1, key).Bind(2, NameBlob(name)).Bind(3, FoldBlob(name)).Bind(4, type).Bind(5, data)
          .Step() != SQLITE_DONE ||
      !Touch(db, key) || !txn.Commit()) {
    return Status::Error(win::ERROR_CANTWRITE);
  }
  return Status();
}

Status RegistryStore::DeleteValue(KeyId key, const std::u16string& name) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  sqlite3* db = impl_->db.get();
  Txn txn(db, true);
  if (!txn.ok()) return Status::Error(win::ERROR_CANTWRITE);
  win::DWORD alive = KeyAlive(db, key);
  if (alive != win::ERROR_SUCCESS) {
    return Status::Error(alive == win::ERROR_CANTREAD ? win::ERROR_CANTWRITE : alive);
  }
  Stmt s(db, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
  if (s.Bind(1, key).Bind(2, FoldBlob(name)).Step() != SQLITE_DONE) {
    return Status::Error(win::ERROR_CANTWRITE);
  }
  // A delete that matched nothing still succeeds as a statement; the change count tells that case
  // apart, and the key's time is then not stamped.
  if (sqlite3_changes(db) == 0) return Status::Error(win::ERROR_FILE_NOT_FOUND);
  if (!Touch(db, key) || !txn.Commit()) return Status::Error(win::ERROR_CANTWRITE);
  return Status();
}

StatusOr<StoredSubkey> RegistryStore::EnumKey(KeyId key, std::uint32_t index) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  sqlite3* db = impl_->db.get();
  Txn txn(db, false);
  if (!txn.ok()) return Err<StoredSubkey>(win::ERROR_CANTREAD);
  win::DWORD alive = KeyAlive(db, key);
  if (alive != win::ERROR_SUCCESS) return Err<StoredSubkey>(alive);
  // Folded-name order. OFFSET skips index rows, so index 2 gives the third subkey. Each call is
  // its own transaction, so a subkey added or removed between calls shifts the later indices.
  Stmt s(db, "SELECT name, written FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
  int rc = s.Bind(1, key).Bind(2, index).Step();
  if (rc == SQLITE_DONE) return Err<StoredSubkey>(win::ERROR_NO_MORE_ITEMS);
  if (rc != SQLITE_ROW) return Err<StoredSubkey>(win::ERROR_CANTREAD);
  return StoredSubkey{NameFromBlob(s.Blob(0)), static_cast<std::uint64_t>(s.Int(1))};
}

StatusOr<StoredValue> RegistryStore::EnumValue(KeyId key, std::uint32_t index) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  sqlite3* db = impl_->db.get();
  Txn txn(db, false);
  if (!txn.ok()) return Err<StoredValue>(win::ERROR_CANTREAD);
  win::DWORD alive = KeyAlive(db, key);
  if (alive != win::ERROR_SUCCESS) return Err<StoredValue>(alive);
  // Insertion order by id. Set updates in place, so a rewritten value keeps its position.
  Stmt s(db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
  int rc = s.Bind(1, key).Bind(2, index).Step();
  if (rc == SQLITE_DONE) return Err<StoredValue>(win::ERROR_NO_MORE_ITEMS);
  if (rc != SQLITE_ROW) return Err<StoredValue>(win::ERROR_CANTREAD);
  return StoredValue{NameFromBlob(s.Blob(0)), static_cast<std::uint32_t>(s.Int(1)), s.Blob(2)};
}

}  // namespace platform::internal
