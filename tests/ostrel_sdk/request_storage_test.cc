// The event store: file placement, statements, load order and due rule, failures.
#include "ostrel_sdk/src/report/request_storage.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/ostrel_sdk/client_test_util.h"
#include "tests/support/ends_within.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/seven_zip_archives.h"
#include "tests/support/wait_until.h"

namespace {

using korvane::testing::ExecSql;
using korvane::testing::ReadRows;
using korvane::testing::StoreHostPath;
using ostrel::OstrelRequest;
using ostrel::RequestStorage;

constexpr char kKey[] = "0123456789abcdef";

class RequestStorageTest : public korvane::testing::MachineTest {
 protected:
  // Opens the store in the default folder (the machine's AppData).
  void Open() { ASSERT_TRUE(store_.Init("", kKey)); }
  std::string Path() const { return StoreHostPath("", kKey); }
  std::int64_t Record(const std::string& code, std::int32_t priority = 0, bool running = false) {
    auto request = std::make_shared<OstrelRequest>(code, ostrel::ParamMap{{"k", code}});
    request->set_priority(priority);
    std::int64_t id = 0;
    EXPECT_TRUE(store_.RecordRequest(request, running, id));
    return id;
  }
  std::vector<std::string> LoadCodes() {
    std::vector<std::string> codes;
    for (const auto& r : store_.LoadPendingRequests()) codes.push_back(r->event_code());
    return codes;
  }

  RequestStorage store_;
};

TEST_F(RequestStorageTest, DefaultFolderIsCreatedUnderAppData) {
  Open();
  const std::string expected =
      HostPath(u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex\\ostrel\\zq_0123456789abcdef_0e.db");
  EXPECT_EQ(Path(), expected);
  EXPECT_TRUE(std::filesystem::exists(expected));
}

TEST_F(RequestStorageTest, MissingConfiguredFolderIsCreatedOnAFreshMachine) {
  ASSERT_TRUE(store_.Init("C:\\data\\events\\queue", kKey)) << "a fresh machine has no such folder yet";
  EXPECT_TRUE(std::filesystem::exists(HostPath(u"C:\\data\\events\\queue\\zq_0123456789abcdef_0e.db")));
}

TEST_F(RequestStorageTest, AnAppKeyThatIsNoPlainNameStaysInsideTheFolder) {
  struct Case {
    const char* key;
    const char* file;
  };
  const Case cases[] = {
      {"..\\..\\evil", "zq_%2E%2E%5C%2E%2E%5Cevil_0e.db"},
      {"../x", "zq_%2E%2E%2Fx_0e.db"},
      {"C:\\Windows\\x", "zq_C%3A%5CWindows%5Cx_0e.db"},
      {"plain_Key-1", "zq_plain_Key-1_0e.db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(RequestStorage::MakeDbFileName(c.key), c.file);
    RequestStorage store;
    ASSERT_TRUE(store.Init("C:\\q", c.key));
    EXPECT_TRUE(std::filesystem::exists(HostPath(u"C:\\q\\") + c.file));
  }
  EXPECT_FALSE(std::filesystem::exists(HostPath(u"C:\\evil_0e.db")));
}

TEST_F(RequestStorageTest, RowsLoadByPriorityThenAgeTenAtATimeAndAreHeldAfterwards) {
  Open();
  Record("low-1", 0);
  Record("high", 5);
  Record("low-2", 0);
  Record("held", 9, /*running=*/true);
  for (int i = 0; i < 10; ++i) Record("filler", -1);
  const auto first = LoadCodes();
  ASSERT_EQ(first.size(), 10u);
  EXPECT_EQ(first[0], "high");
  EXPECT_EQ(first[1], "low-1");
  EXPECT_EQ(first[2], "low-2");
  EXPECT_EQ(LoadCodes().size(), 3u) << "the 11th due row waits for the next load";
  EXPECT_TRUE(LoadCodes().empty()) << "loaded rows are running and not due again";
  for (const auto& row : ReadRows(Path())) EXPECT_EQ(row.running, 1) << row.event_code;
}

TEST_F(RequestStorageTest, BackOffAfterTenAttemptsComesFromTheStoredFailureTime) {
  Open();
  const std::int64_t now = std::time(nullptr);
  struct Case {
    const char* name;
    int report_count;
    std::int64_t failed_ago;
    bool due;
  };
  const Case cases[] = {
      {"nine attempts, just failed", 9, 0, true},
      {"ten attempts, 63 s", 10, 63, false},
      {"ten attempts, 65 s", 10, 65, true},
      {"twelve attempts, 99 s", 12, 99, false},
      {"twelve attempts, 101 s", 12, 101, true},
      {"twenty attempts, 330 s", 20, 330, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t id = Record(c.name);
    ExecSql(Path(), "UPDATE ostrel_events SET report_count=" + std::to_string(c.report_count) +
                        ", last_upload_failed_time=" + std::to_string(now - c.failed_ago) +
                        " WHERE id=" + std::to_string(id));
    const auto loaded = LoadCodes();
    EXPECT_EQ(loaded.size(), c.due ? 1u : 0u);
    if (!loaded.empty()) {
      EXPECT_EQ(loaded[0], c.name);
    }
    EXPECT_TRUE(store_.DeleteRequest(id));
  }
}

TEST_F(RequestStorageTest, UpdatesKeepTheRowAndParkingMakesItDue) {
  Open();
  auto request = std::make_shared<OstrelRequest>("e", ostrel::ParamMap{{"city", "\xE5\x8C\x97\xE4\xBA\xAC"}});
  std::int64_t id = 0;
  ASSERT_TRUE(store_.RecordRequest(request, true, id));
  request->set_row_id(id);
  request->set_attempts(2);
  request->mutable_params()["report_count"] = "2";
  ASSERT_TRUE(store_.UpdateRequest(request));
  auto rows = ReadRows(Path());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].running, 1);
  EXPECT_EQ(rows[0].report_count, 2);
  EXPECT_GT(rows[0].failed_time, 0);
  EXPECT_EQ(rows[0].content, "{\"city\":\"\xE5\x8C\x97\xE4\xBA\xAC\",\"report_count\":\"2\"}");
  request->set_attempts(3);
  ASSERT_TRUE(store_.UpdateFailedRequest(request));
  const auto loaded = store_.LoadPendingRequests();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.front()->params(), request->params());
  EXPECT_EQ(loaded.front()->attempts(), 3u);
  EXPECT_FALSE(loaded.front()->payload().empty());

  auto unstored = std::make_shared<OstrelRequest>("e", ostrel::ParamMap{});
  EXPECT_TRUE(store_.UpdateRequest(unstored)) << "row id 0 changes nothing and succeeds";
  EXPECT_FALSE(store_.DeleteRequest(0));
  EXPECT_TRUE(store_.DeleteRequest(id));
  EXPECT_TRUE(ReadRows(Path()).empty());
}

TEST_F(RequestStorageTest, AKeyThatIsNotUtf8IsStoredInsteadOfEndingTheThread) {
  Open();
  auto request = std::make_shared<OstrelRequest>("e", ostrel::ParamMap{{"bad\xFF", "v"}});
  std::int64_t id = 0;
  EXPECT_TRUE(store_.RecordRequest(request, false, id));
  const auto loaded = store_.LoadPendingRequests();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded.front()->params().count("bad\xEF\xBF\xBD"), 1u);
}

TEST_F(RequestStorageTest, ARolledBackLoadHandsOutNothingSoNoRowIsSentTwice) {
  Open();
  Record("a");
  Record("b");
  const std::int64_t third = Record("c");
  // The flag update of the third row fails inside the load's transaction.
  ExecSql(Path(), "CREATE TRIGGER fail_third BEFORE UPDATE OF running ON ostrel_events WHEN NEW.id = " +
                      std::to_string(third) + " BEGIN SELECT RAISE(ABORT, 'injected'); END;");
  EXPECT_TRUE(store_.LoadPendingRequests().empty());
  for (const auto& row : ReadRows(Path())) EXPECT_EQ(row.running, 0) << row.event_code;
  ExecSql(Path(), "DROP TRIGGER fail_third");
  EXPECT_EQ(LoadCodes(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(RequestStorageTest, ADamagedRowIsDroppedAndTheOthersStillLoad) {
  Open();
  Record("a");
  ExecSql(Path(),
          "INSERT INTO ostrel_events (event_code, priority, report_count, event_time, event_content, "
          "last_upload_failed_time, running) VALUES ('bad', 9, 0, 0, '{\"n\": 1}', 0, 0), "
          "('worse', 9, 0, 0, 'not json', 0, 0)");
  EXPECT_EQ(LoadCodes(), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ReadRows(Path()).size(), 1u);
}

TEST_F(RequestStorageTest, OnlyTheFirstOpenOfAKeyResetsHeldRows) {
  Open();
  Record("held", 0, /*running=*/true);
  {
    // The mutex of this process exists now: a second store leaves the flag alone.
    RequestStorage second;
    ASSERT_TRUE(second.Init("", kKey));
    EXPECT_EQ(ReadRows(Path())[0].running, 1);
  }
  // Another key is a first process of its own.
  RequestStorage other;
  ASSERT_TRUE(other.Init("", "fedcba9876543210"));
  EXPECT_EQ(ReadRows(Path())[0].running, 1);
}

// Another program puts something at one of the store's names, in the folder that it may write:
// a link or a hard link to a file elsewhere (here, one of the system's), a link to a name
// elsewhere that is still free, or a pipe. Nothing elsewhere is created, read or written, and
// an open never waits on the pipe. Either the store is refused, and the library goes on as
// without one, or SQLite took the journal's name for a stale journal and removed what stood
// there (the name itself, never what it names) before making its own.
TEST_F(RequestStorageTest, OnlyTheStoresOwnFileIsOpenedAtEachOfItsNames) {
  enum Kind { kLinkToFile, kLinkToFreeName, kHardLink, kPipe };
  struct Case {
    const char* suffix;
    Kind kind;
    bool existing_store;  // a store already in WAL mode, left by an earlier run
    bool own_file_made;   // the planted name was removed and the store works with its own file
  };
  const Case cases[] = {
      {"", kLinkToFile, false, false},
      {"", kLinkToFreeName, false, false},
      {"", kHardLink, false, false},
      {"", kPipe, false, false},
      {"", kLinkToFile, true, false},
      {"-journal", kLinkToFile, false, true},
      {"-journal", kLinkToFreeName, false, true},
      {"-journal", kHardLink, false, false},
      {"-journal", kPipe, false, true},
      {"-wal", kLinkToFile, false, true},
      {"-wal", kLinkToFreeName, false, true},
      {"-wal", kHardLink, false, false},
      {"-wal", kPipe, false, true},
      {"-wal", kLinkToFile, true, false},
      {"-wal", kHardLink, true, false},
      {"-wal", kPipe, true, false},
      {"-shm", kLinkToFile, false, false},
      {"-shm", kLinkToFreeName, false, false},
      {"-shm", kHardLink, false, false},
      {"-shm", kPipe, false, false},
      {"-shm", kLinkToFile, true, false},
      {"-shm", kHardLink, true, false},
  };
  const std::string system = HostPath(u"C:\\Windows\\System32");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "row " << i << ": \"" << c.suffix << "\" kind " << c.kind
                                    << (c.existing_store ? ", existing store" : ""));
    // A key of its own: each row is the first process of its store.
    const std::string key = "planted" + std::to_string(i);
    const std::string folder = "C:\\planted\\" + std::to_string(i);
    if (c.existing_store) {
      RequestStorage earlier;
      ASSERT_TRUE(earlier.Init(folder, key));
    } else {
      std::filesystem::create_directories(HostPath(u"C:\\planted\\") + std::to_string(i));
    }
    const std::string name = StoreHostPath(folder, key) + c.suffix;
    const std::string target = system + "/target-" + std::to_string(i);
    std::filesystem::remove(name);
    if (c.kind == kLinkToFile || c.kind == kHardLink) WriteFile(target, "");
    switch (c.kind) {
      case kLinkToFile:
      case kLinkToFreeName: std::filesystem::create_symlink(target, name); break;
      case kHardLink: std::filesystem::create_hard_link(target, name); break;
      case kPipe: ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0); break;
    }
    const auto behind = korvane::testing::SnapshotTree(system);

    // Owned by the opening's thread: a store that waited on the pipe is never freed.
    auto store_owner = std::make_shared<RequestStorage>();
    auto opened = std::make_shared<bool>(false);
    korvane::testing::EndsWithinOrExit(
        [store_owner, opened, folder, key] { *opened = store_owner->Init(folder, key); }, std::chrono::seconds(60),
        "the store's opening waits on the pipe");
    RequestStorage& store = *store_owner;
    EXPECT_EQ(*opened, c.own_file_made);
    std::int64_t id = 0;
    EXPECT_EQ(store.RecordRequest(std::make_shared<OstrelRequest>("e", ostrel::ParamMap{}), false, id),
              c.own_file_made);
    EXPECT_EQ(store.LoadPendingRequests().size(), c.own_file_made ? 1u : 0u);
    EXPECT_EQ(korvane::testing::TreeDifferences(behind, korvane::testing::SnapshotTree(system)),
              std::vector<std::string>{});
    if (c.own_file_made) {
      struct stat st;
      EXPECT_TRUE(::lstat(name.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_nlink == 1));
    }
  }
}

// A store that another program prepared with triggers that call a function of this process
// (the store's own POWER) to write: no trigger of the store can call it, so nothing the
// triggers were to write is written; the library goes on as its statements fail.
TEST_F(RequestStorageTest, AStoresTriggersCannotCallTheProcesssFunctions) {
  const std::string table =
      "CREATE TABLE ostrel_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,priority INTEGER,"
      "report_count INTEGER,event_time BIGINT,event_content BLOB,last_upload_failed_time INTEGER,running INTEGER);"
      "CREATE TABLE elsewhere(n);";
  struct Case {
    const char* name;
    const char* trigger;
  };
  const Case cases[] = {
      {"on the opening's update",
       "CREATE TRIGGER t AFTER UPDATE ON ostrel_events BEGIN INSERT INTO elsewhere VALUES(POWER(2, 10)); END;"},
      {"on each insert",
       "CREATE TRIGGER t AFTER INSERT ON ostrel_events BEGIN INSERT INTO elsewhere VALUES(POWER(2, 10)); END;"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string key = "planted" + std::to_string(i);
    const std::string path = StoreHostPath("", key);
    {
      SQLite::Database planted(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
      planted.exec(table + "INSERT INTO ostrel_events (event_code, event_content, running) VALUES ('held', '{}', 1);" +
                   cases[i].trigger);
    }
    RequestStorage store;
    if (store.Init("", key)) {
      std::int64_t id = 0;
      store.RecordRequest(std::make_shared<OstrelRequest>("e", ostrel::ParamMap{}), false, id);
    }
    SQLite::Database planted(path, SQLite::OPEN_READONLY);
    EXPECT_EQ(planted.execAndGet("SELECT count(*) FROM elsewhere").getInt(), 0);
  }
}

TEST_F(RequestStorageTest, AFolderThatCannotBeMadeFailsInit) {
  WriteFile(HostPath(u"C:\\blocked"), "a file, not a folder");
  RequestStorage store;
  EXPECT_FALSE(store.Init("C:\\blocked\\sub", kKey));
}

// Several programs that report events open one new store at the same moment: each of them
// gets it. Switching a new file to WAL wants it alone for a moment, and SQLite answers
// "database is locked" at once, without waiting, to the one that meets another switching it.
TEST_F(RequestStorageTest, SeveralOpeningOneNewStoreAtOnceAllGetIt) {
  constexpr int kRounds = 60;
  constexpr int kOpeners = 6;
  for (int round = 0; round < kRounds; ++round) {
    const std::string folder = "C:\\together\\" + std::to_string(round);
    std::atomic<int> ready{0};
    std::atomic<int> opened{0};
    std::vector<std::thread> openers;
    for (int i = 0; i < kOpeners; ++i) {
      openers.emplace_back([&] {
        RequestStorage store;
        ++ready;
        while (ready.load() < kOpeners) std::this_thread::yield();
        if (store.Init(folder, kKey)) ++opened;
      });
    }
    for (std::thread& t : openers) t.join();
    ASSERT_EQ(opened.load(), kOpeners) << "round " << round;
  }
}

// Another program has just made the store's table and holds the file's write lock, about to
// switch it to WAL: SQLite refuses this opening's switch at once, without its busy wait. The
// opening tries again, waiting between tries, until the lock is let go (here: as soon as the
// opener is seen waiting between two tries), and then gets the store.
TEST_F(RequestStorageTest, AStoreLockedWhileAnotherSwitchesItToWalIsTriedAgainUntilFree) {
  const std::string path = Path();
  {
    SQLite::Database made(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    made.exec(
        "CREATE TABLE ostrel_events(id INTEGER PRIMARY KEY AUTOINCREMENT,event_code TEXT,priority INTEGER,"
        "report_count INTEGER,event_time BIGINT,event_content BLOB,last_upload_failed_time INTEGER,running INTEGER)");
  }
  SQLite::Database other(path, SQLite::OPEN_READWRITE);
  other.exec("BEGIN IMMEDIATE");
  std::atomic<pid_t> opener_thread{0};
  std::atomic<int> opened{-1};
  std::thread opener([&] {
    opener_thread = static_cast<pid_t>(::syscall(SYS_gettid));
    opened = store_.Init("", kKey) ? 1 : 0;
  });
  // Nothing else in the opening sleeps: SQLite's own busy wait is never reached here.
  auto waiting_between_tries = [&] {
    const pid_t tid = opener_thread.load();
    if (tid == 0) return false;
    std::ifstream call("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    call >> number;
    return number == SYS_clock_nanosleep || number == SYS_nanosleep;
  };
  EXPECT_TRUE(korvane::testing::WaitUntil([&] { return opened.load() != -1 || waiting_between_tries(); },
                                          std::chrono::seconds(60), std::chrono::milliseconds(1)));
  other.exec("COMMIT");
  opener.join();
  EXPECT_EQ(opened.load(), 1) << "the opening gave up while the lock was held";
  Record("after");
  EXPECT_EQ(ReadRows(path).size(), 1u);
}

}  // namespace
