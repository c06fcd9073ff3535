// The event store as untrusted input: stores that the user's own program prepared, or changes
// while the library has them open. A store that holds anything but the library's table is not
// used; every statement ends within its bound of work, memory and size; a stop ends within a
// bound whatever the store does; the store's connection opens no other file; and large
// events still load with temporary data kept in memory.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ostrel_sdk/src/report/ostrel_client.h"
#include "ostrel_sdk/src/report/request_storage.h"
#include "ostrel_sdk/src/report/transport_mgr.h"
#include "ostrel_sdk/src/report/untrusted_store.h"
#include "platform/sqlite_files.h"
#include "tests/ostrel_sdk/client_test_util.h"
#include "tests/support/collector.h"
#include "tests/support/ends_within.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/planted_stores.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::EndsWithinOrExit;
using korvane::testing::ExecSql;
using korvane::testing::StoreHostPath;
using korvane::testing::WaitUntil;
using ostrel::OstrelClient;
using ostrel::OstrelRequest;
using ostrel::RequestStorage;
using ostrel::internal::StoreBounds;
using namespace std::chrono_literals;

// A view whose rows never end.
constexpr char kEndlessView[] =
    "CREATE VIEW endless AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r;";

std::uintmax_t SizeOr0(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

class PlantedStoreTest : public korvane::testing::MachineTest {
 protected:
  void TearDown() override {
    OstrelClient::Stop();
    MachineTest::TearDown();
  }
  // The store's file for a key, in the default folder, its folder made.
  std::string StoreFor(const std::string& key) {
    const std::string path = StoreHostPath("", key);
    fs::create_directories(fs::path(path).parent_path());
    return path;
  }
  static void StartLibrary(const std::string& key, int stop_timeout_ms = 200) {
    ostrel::OstrelConfig config;
    config.app_key = key;
    config.stop_timeout_ms = stop_timeout_ms;
    OstrelClient::InitSDK(config);
    OstrelClient::set_common_params({{"A3", "test-device"}});
  }
  static void Report(const std::string& code, int count) {
    for (int n = 0; n < count; ++n) OstrelClient::Report(code, {{"n", std::to_string(n)}}, 0);
  }
  // Plants the store of a key of its own (so that this process is the first of the key, as
  // the installer is), then runs the library on it: it does not use the store, its events
  // still reach the collector, its stop ends, and the file is left byte for byte as planted.
  void ExpectRunsWithoutTheStore(const korvane::testing::Collector& collector,
                                 const korvane::testing::PlantedStore& planted, const std::string& key) {
    const std::string code = "ev_" + key;
    const std::string path = StoreFor(key);
    ASSERT_EQ(korvane::testing::PlantStore(path, planted), "");
    const std::string before = ReadFile(path);

    auto used = std::make_shared<std::atomic<int>>(-1);
    EndsWithinOrExit(
        [key, used] {
          StartLibrary(key);
          *used = ostrel::TransportMgr::Instance().has_store() ? 1 : 0;
        },
        60s, "the start did not end");
    EXPECT_EQ(used->load(), 0);
    Report(code, 3);
    EXPECT_TRUE(WaitUntil([&] { return korvane::testing::EventNumbers(collector.Events(), code).size() == 3; }, 30s))
        << "events that arrived: " << korvane::testing::EventNumbers(collector.Events(), code).size();
    EndsWithinOrExit([] { OstrelClient::Stop(); }, 60s, "the stop did not end");

    EXPECT_TRUE(ReadFile(path) == before) << "the planted store was changed";
    for (const char* suffix : {"-journal", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(path + suffix)) << suffix;
  }
  static std::shared_ptr<OstrelRequest> Event(std::string content = "v") {
    return std::make_shared<OstrelRequest>("e", ostrel::ParamMap{{"k", std::move(content)}});
  }
};

// The user's program prepared the store before the library starts, in each shape that would
// hold a process using it. The library runs as it does without a store: its events still
// reach the collector, its stop ends, and the planted file is left exactly as it was.
TEST_F(PlantedStoreTest, AStoreThatHoldsMoreThanTheLibrarysTableIsNotUsed) {
  korvane::testing::Collector collector;
  ASSERT_TRUE(collector.started());
  WriteMachine(collector.HostsMachineJson());
  int row = 0;
  for (const korvane::testing::PlantedStore& planted : korvane::testing::kPlantedStores) {
    SCOPED_TRACE(planted.name);
    ExpectRunsWithoutTheStore(collector, planted, "planted" + std::to_string(row++));
  }
}

// Each kind of object a schema holds, alone beside the library's table, leaves the store unused.
// In the stores above every trigger comes with a view or a second table, and every view with a
// trigger: a check that let one of those kinds through would still refuse them all. (An index
// is alone beside the table there already.)
TEST_F(PlantedStoreTest, OneObjectOfAnyKindBesideTheLibrarysTableLeavesTheStoreUnused) {
  korvane::testing::Collector collector;
  ASSERT_TRUE(collector.started());
  WriteMachine(collector.HostsMachineJson());
  const korvane::testing::PlantedStore rows[] = {
      {"a trigger that rewrites each new event",
       KORVANE_EVENTS_TABLE
       "CREATE TRIGGER rewrite AFTER INSERT ON ostrel_events BEGIN "
       "UPDATE ostrel_events SET event_content = '{}' WHERE id = NEW.id; END;"},
      {"a view", KORVANE_EVENTS_TABLE "CREATE VIEW events AS SELECT * FROM ostrel_events;"},
      {"another table", KORVANE_EVENTS_TABLE "CREATE TABLE sink(n);"},
  };
  int row = 0;
  for (const korvane::testing::PlantedStore& planted : rows) {
    SCOPED_TRACE(planted.name);
    ExpectRunsWithoutTheStore(collector, planted, "alone" + std::to_string(row++));
  }
}

// The user's program makes its table and a trigger in a transaction of its own while the store
// is being made: the library's first look at the schema finds the file empty, and its own
// table is made only after the user's has been committed. The look after the making sees the
// trigger: the store is not used, and nothing reaches the user's table.
TEST_F(PlantedStoreTest, ATriggerMadeWhileTheStoreIsBeingMadeIsSeen) {
  const std::string path = StoreFor("racing");
  SQLite::Database theirs(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000);
  theirs.exec("PRAGMA journal_mode=WAL");
  theirs.exec("BEGIN IMMEDIATE");
  theirs.exec(std::string(KORVANE_EVENTS_TABLE) +
              "CREATE TABLE sink(n);"
              "CREATE TRIGGER copy AFTER INSERT ON ostrel_events BEGIN INSERT INTO sink VALUES (NEW.id); END;");

  auto store = std::make_shared<RequestStorage>();
  auto opened = std::make_shared<std::atomic<int>>(-1);
  auto opener = std::make_shared<std::atomic<pid_t>>(0);
  std::thread open([store, opened, opener] {
    *opener = static_cast<pid_t>(::syscall(SYS_gettid));
    *opened = store->Init("", "racing") ? 1 : 0;
  });
  // The opening waits for the user's transaction between two tries (it sleeps nowhere else).
  const auto waiting = [&] {
    if (opener->load() == 0) return false;
    std::ifstream call("/proc/self/task/" + std::to_string(opener->load()) + "/syscall");
    long number = -1;
    call >> number;
    return number == SYS_clock_nanosleep || number == SYS_nanosleep;
  };
  EXPECT_TRUE(WaitUntil([&] { return opened->load() != -1 || waiting(); }, 60s, 1ms));
  EXPECT_EQ(opened->load(), -1) << "the opening ended before it met the user's transaction";
  theirs.exec("COMMIT");
  open.join();
  EXPECT_EQ(opened->load(), 0);
  std::int64_t id = 0;
  EXPECT_FALSE(store->RecordRequest(Event(), false, id));
  EXPECT_EQ(theirs.execAndGet("SELECT count(*) FROM sink").getInt(), 0);
}

// The user's program adds a trigger that never ends to the store the library has open (no
// look at the schema can see what comes after it). Each operation that fires it ends at its
// bound of work and fails; once the trigger is gone the store works on.
TEST_F(PlantedStoreTest, AnOperationThatAChangedSchemaMakesEndlessEndsAtItsBoundOfWork) {
  struct Row {
    const char* name;
    const char* trigger;
    std::function<bool(RequestStorage&, const std::shared_ptr<OstrelRequest>&)> operation;
  };
  const Row rows[] = {
      {"recording an event", "AFTER INSERT",
       [](RequestStorage& store, const std::shared_ptr<OstrelRequest>& request) {
         std::int64_t id = 0;
         return store.RecordRequest(request, false, id);
       }},
      {"updating its row", "AFTER UPDATE",
       [](RequestStorage& store, const std::shared_ptr<OstrelRequest>& request) { return store.UpdateRequest(request); }},
      {"loading the due rows", "AFTER UPDATE",
       [](RequestStorage& store, const std::shared_ptr<OstrelRequest>&) { return !store.LoadPendingRequests().empty(); }},
      {"deleting its row", "AFTER DELETE",
       [](RequestStorage& store, const std::shared_ptr<OstrelRequest>& request) {
         return store.DeleteRequest(request->row_id());
       }},
  };
  const std::string path = StoreFor("endless");
  auto store = std::make_shared<RequestStorage>();
  ASSERT_TRUE(store->Init("", "endless"));
  ExecSql(path, kEndlessView);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto request = Event();
    std::int64_t id = 0;
    ASSERT_TRUE(store->RecordRequest(request, false, id));
    request->set_row_id(id);
    ExecSql(path, std::string("CREATE TRIGGER spin ") + row.trigger +
                      " ON ostrel_events BEGIN SELECT count(*) FROM endless; END;");
    auto done = std::make_shared<std::atomic<int>>(-1);
    EndsWithinOrExit(
        [store, request, done, operation = row.operation] { *done = operation(*store, request) ? 1 : 0; }, 60s,
        "the operation did not end");
    EXPECT_EQ(done->load(), 0);
    ExecSql(path, "DROP TRIGGER spin");
    EXPECT_TRUE(row.operation(*store, request)) << "the store after the trigger went";
    ExecSql(path, "DELETE FROM ostrel_events");
  }
}

// The user's program adds a trigger to the open store that takes memory or disk without end:
// an endless query that keeps its rows of 1 KB (memory grows a little at every instruction),
// one that keeps 100 rows of 15 MB (hundreds of MB between two looks of the progress
// handler), a blob of 300 MB written at once (no allocation at all). SQLite's memory in the
// process and the store's files stay within their bounds, and the recording fails. (A SELECT
// in a trigger has its result thrown away, so SQLite sorts nothing there: the rows are kept
// by the UNION of a recursive query, which must tell each new row from the earlier ones.)
TEST_F(PlantedStoreTest, AnOperationThatAChangedSchemaMakesHugeStaysWithinItsBoundsOfMemoryAndSize) {
  struct Row {
    const char* name;
    const char* body;
    std::int64_t memory;      // the most SQLite may hold meanwhile
    std::uintmax_t on_disk;   // the most the store's files may hold afterwards
  };
  constexpr std::int64_t kMiB = 1 << 20;
  const Row rows[] = {
      {"rows of 1 KB kept without end", "SELECT count(*) FROM kept_small;", StoreBounds::kStatementMemory + 16 * kMiB,
       16 * kMiB},
      {"100 rows of 15 MB kept", "SELECT count(*) FROM kept_large;", StoreBounds::kProcessHeapLimit + 16 * kMiB,
       16 * kMiB},
      {"a blob of 300 MB written at once", "INSERT INTO sink VALUES (zeroblob(300000000));",
       StoreBounds::kStatementMemory, 16 * kMiB},
  };
  const std::string path = StoreFor("huge");
  auto store = std::make_shared<RequestStorage>();
  ASSERT_TRUE(store->Init("", "huge"));
  ExecSql(path,
          "CREATE VIEW kept_small AS WITH RECURSIVE r(n, b) AS (SELECT 1, randomblob(1000) UNION "
          "SELECT n + 1, randomblob(1000) FROM r) SELECT n FROM r;"
          "CREATE VIEW kept_large AS WITH RECURSIVE r(n, b) AS (SELECT 1, randomblob(15000000) UNION "
          "SELECT n + 1, randomblob(15000000) FROM r WHERE n < 100) SELECT n FROM r;"
          "CREATE TABLE sink(b);");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExecSql(path, std::string("CREATE TRIGGER huge AFTER INSERT ON ostrel_events BEGIN ") + row.body + " END;");
    sqlite3_memory_highwater(1);
    auto recorded = std::make_shared<std::atomic<int>>(-1);
    EndsWithinOrExit(
        [store, recorded] {
          std::int64_t id = 0;
          *recorded = store->RecordRequest(Event(), false, id) ? 1 : 0;
        },
        60s, "the recording did not end");
    EXPECT_EQ(recorded->load(), 0);
    EXPECT_LE(sqlite3_memory_highwater(0), row.memory);
    EXPECT_LE(SizeOr0(path) + SizeOr0(path + "-wal"), row.on_disk);
    ExecSql(path, "DROP TRIGGER huge");
  }
}

// A row of the store holds text nested millions of levels deep: it is dropped as a row that is
// no event, without the nesting being built (which would take about 80 bytes a level), and
// the genuine event behind it still loads.
TEST_F(PlantedStoreTest, ARowNestedDeeperThanAnyEventIsDroppedWithoutBeingBuilt) {
  constexpr std::size_t kLevels = 12'000'000;
  const std::string path = StoreFor("nested");
  RequestStorage store;
  ASSERT_TRUE(store.Init("", "nested"));
  std::int64_t id = 0;
  ASSERT_TRUE(store.RecordRequest(Event(), false, id));
  {
    SQLite::Database theirs(path, SQLite::OPEN_READWRITE, 5000);
    SQLite::Statement insert(theirs,
                             "INSERT INTO ostrel_events (event_code, priority, report_count, event_time, event_content, "
                             "last_upload_failed_time, running) VALUES ('deep', 9, 0, 0, ?, 0, 0)");
    const std::string deep(kLevels, '[');
    insert.bind(1, deep.data(), static_cast<int>(deep.size()));
    insert.exec();
  }
  // The peak of the process's resident memory starts again from here.
  std::ofstream("/proc/self/clear_refs") << "5";
  const auto peak_kib = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    }
    return -1LL;
  };
  const long long before = peak_kib();
  ASSERT_GT(before, 0);
  const auto loaded = store.LoadPendingRequests();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.front()->event_code(), "e");
  // Built, the nesting would take about 900 MiB; read and dropped, the row costs its own text
  // a few times over. ThreadSanitizer's shadow memory counts in the process's peak too, several
  // times what the program itself touches.
#if defined(__SANITIZE_THREAD__)
  constexpr long long kPeakKib = 4LL * 256 * 1024;
#else
  constexpr long long kPeakKib = 256 * 1024;
#endif
  EXPECT_LT(peak_kib() - before, kPeakKib) << "KiB more at the peak";
  EXPECT_EQ(korvane::testing::ReadRows(path).size(), 1u);
}

// The user's program adds a trigger to the open store that calls the store's own SQL function
// to write: no trigger can call it, so nothing is written and the recording fails.
TEST_F(PlantedStoreTest, ATriggerAddedToTheOpenStoreCannotCallTheProcesssFunctions) {
  const std::string path = StoreFor("function");
  RequestStorage store;
  ASSERT_TRUE(store.Init("", "function"));
  ExecSql(path,
          "CREATE TABLE elsewhere(n);"
          "CREATE TRIGGER t AFTER INSERT ON ostrel_events BEGIN INSERT INTO elsewhere VALUES(POWER(2, 10)); END;");
  std::int64_t id = 0;
  EXPECT_FALSE(store.RecordRequest(Event(), false, id));
  SQLite::Database theirs(path, SQLite::OPEN_READONLY);
  EXPECT_EQ(theirs.execAndGet("SELECT count(*) FROM elsewhere").getInt(), 0);
}

// While the library runs with its store, the user's program makes every statement on it long
// (a trigger that never ends) or holds the store's lock; then the host reports many events
// and stops. The stop ends within the stop time-out, the store's settling time and a margin
// of the test's own, not after every statement of the pass has spent its bound.
TEST_F(PlantedStoreTest, StopEndsInBoundedTimeWhateverTheStoreDoes) {
  struct Row {
    const char* name;
    const char* key;
    // Done once the store is open; what it returns stays alive until the stop ended.
    std::function<std::shared_ptr<void>(const std::string& path)> meddle;
  };
  const Row rows[] = {
      {"a trigger that never ends on every new row", "spinning",
       [](const std::string& path) {
         ExecSql(path, std::string(kEndlessView) +
                           "CREATE TRIGGER spin AFTER INSERT ON ostrel_events BEGIN SELECT count(*) FROM endless; END;");
         return std::shared_ptr<void>();
       }},
      {"the store's lock held by another program", "locked",
       [](const std::string& path) {
         auto theirs = std::make_shared<SQLite::Database>(path, SQLite::OPEN_READWRITE, 5000);
         theirs->exec("BEGIN IMMEDIATE");
         return std::shared_ptr<void>(theirs);
       }},
  };
  constexpr int kStopTimeoutMs = 200;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = StoreFor(row.key);
    StartLibrary(row.key, kStopTimeoutMs);
    ASSERT_TRUE(ostrel::TransportMgr::Instance().has_store());
    std::shared_ptr<void> held = row.meddle(path);
    Report("ev", 60);
    EndsWithinOrExit([] { OstrelClient::Stop(); },
                     std::chrono::milliseconds(kStopTimeoutMs) + ostrel::TransportMgr::kStoreSettle + 3s,
                     "the stop did not end within its time-out, the store's settling and 3 s");
  }
}

// The store's connection opens no file beside the store: neither another database nor the
// store's own file a second time under another name.
TEST_F(PlantedStoreTest, TheStoresConnectionAttachesNothing) {
  const std::string path = StoreFor("attach");
  StoreBounds bounds(nullptr);
  SQLite::Database database(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, 5000, platform::SqliteMachineVfs());
  bounds.Apply(database);
  for (const std::string& statement :
       {std::string("ATTACH ':memory:' AS other"), "ATTACH '" + path + "' AS again", std::string("ATTACH '' AS temporary")}) {
    SCOPED_TRACE(statement);
    try {
      database.exec(statement);
      ADD_FAILURE() << "attached";
    } catch (const SQLite::Exception& e) {
      EXPECT_NE(std::string(e.what()).find("too many attached databases"), std::string::npos) << e.what();
    }
  }
}

// Twelve events of about 300 KB each: the due ones load, ten and then the other two. Sorting
// them for the load takes more than SQLite keeps in memory before it would spill to a
// temporary file, which the store's file layer refuses (a temporary file has no name).
TEST_F(PlantedStoreTest, LargeEventsLoadWithTheirTemporaryDataInMemory) {
  RequestStorage store;
  ASSERT_TRUE(store.Init("", "large"));
  for (int i = 0; i < 12; ++i) {
    auto request = std::make_shared<OstrelRequest>(
        "e" + std::to_string(i), ostrel::ParamMap{{"k", std::string(300 * 1024, static_cast<char>('a' + i))}});
    std::int64_t id = 0;
    ASSERT_TRUE(store.RecordRequest(request, false, id)) << i;
  }
  const auto first = store.LoadPendingRequests();
  ASSERT_EQ(first.size(), 10u);
  for (const auto& request : first) EXPECT_EQ(request->params().at("k").size(), 300u * 1024);
  EXPECT_EQ(store.LoadPendingRequests().size(), 2u);
}

}  // namespace
