// The whole client against the test collector: retries, parking, reloads through the
// machine's clock, fault modes, bounded stop, outcomes that arrive after the scheduler, the
// pool's bound seen at the collector, restarts, a pass whose commit fails.
#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ostrel_sdk/src/report/ostrel_client.h"
#include "ostrel_sdk/src/report/task_pool.h"
#include "ostrel_sdk/src/report/transport_mgr.h"
#include "tests/ostrel_sdk/client_test_util.h"
#include "tests/support/collector.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/wait_until.h"

namespace {

using korvane::testing::AdvanceClock;
using korvane::testing::Collector;
using korvane::testing::EventNumbers;
using korvane::testing::ReadRows;
using korvane::testing::StoredRow;
using korvane::testing::WaitUntil;
using ostrel::OstrelClient;
using namespace std::chrono_literals;

constexpr char kKey[] = "0123456789abcdef";

class TransportTest : public korvane::testing::MachineTest {
 protected:
  void TearDown() override {
    OstrelClient::Stop();
    MachineTest::TearDown();
  }
  void Use(const Collector& collector) {
    ASSERT_TRUE(collector.started());
    WriteMachine(collector.HostsMachineJson());
  }
  void Start(bool use_db = true, int stop_timeout_ms = 1000) {
    ostrel::OstrelConfig config;
    config.app_key = kKey;
    config.use_db = use_db;
    config.stop_timeout_ms = stop_timeout_ms;
    OstrelClient::InitSDK(config);
    OstrelClient::set_common_params({{"A3", "test-device"}});
  }
  void ReportNumbered(int count, const std::string& code = "ev", int first = 0) {
    for (int n = first; n < first + count; ++n) OstrelClient::Report(code, {{"n", std::to_string(n)}}, 0);
  }
  std::vector<StoredRow> Rows() const { return ReadRows(korvane::testing::StoreHostPath("", kKey)); }
  std::vector<StoredRow> RowsOf(const std::string& code) const {
    std::vector<StoredRow> rows;
    for (const auto& row : Rows())
      if (row.event_code == code) rows.push_back(row);
    return rows;
  }
  static std::vector<int> Sorted(std::vector<int> numbers) {
    std::sort(numbers.begin(), numbers.end());
    return numbers;
  }
  bool AllParkedAfter(std::size_t count, int attempts) const {
    const auto rows = Rows();
    return rows.size() == count && std::all_of(rows.begin(), rows.end(), [&](const StoredRow& r) {
             return r.running == 0 && r.report_count == attempts;
           });
  }
  // Every number 0..count-1 reached the collector at least once; how many copies arrived.
  static std::map<int, int> Copies(const Collector& collector) {
    std::map<int, int> copies;
    for (int n : EventNumbers(collector.Events(), "ev")) ++copies[n];
    return copies;
  }
  // Moves the clock past the 5 s reload interval, twice over (the first pass after start only
  // sets the reload time).
  void PassReloadInterval() {
    AdvanceClock(machine_dir(), 6000);
  }
};

// A collector that refuses, answers -1, resets or hangs: three attempts in a row, then the
// rows are parked; once the collector is healthy, a reload sends each event again and it is
// delivered.
struct FailingMode {
  const char* mode;
  bool counts_copies;  // the collector records each attempt
};

void PrintTo(const FailingMode& m, std::ostream* os) { *os << m.mode; }

class FailingCollectorTest : public TransportTest, public ::testing::WithParamInterface<FailingMode> {};

TEST_P(FailingCollectorTest, EventsAreRetriedParkedReloadedAndDeliveredOnceHealthy) {
  Collector collector(GetParam().mode, 30.0);
  Use(collector);
  Start();
  ReportNumbered(3);
  ASSERT_TRUE(WaitUntil([&] { return AllParkedAfter(3, 3); }, 30s)) << "rows: " << Rows().size();
  if (GetParam().counts_copies) {
    const auto copies = Copies(collector);
    for (int n = 0; n < 3; ++n) EXPECT_EQ(copies.at(n), 3) << "event " << n;
  }
  for (const auto& row : Rows()) EXPECT_NE(row.content.find("\"report_count\":\"3\""), std::string::npos);

  collector.SetMode("result:0");
  const std::size_t before = collector.Events().size();
  PassReloadInterval();
  ASSERT_TRUE(WaitUntil([&] { return Rows().empty(); }, 20s)) << "rows left: " << Rows().size();
  const auto events = collector.Events();
  std::map<int, int> delivered;
  for (std::size_t i = before; i < events.size(); ++i) {
    if (events[i].contains("params")) {
      ++delivered[std::stoi(events[i]["params"]["n"].get<std::string>())];
      EXPECT_EQ(events[i]["params"]["report_count"], "3");
    }
  }
  for (int n = 0; n < 3; ++n) EXPECT_EQ(delivered[n], 1) << "event " << n;
}

INSTANTIATE_TEST_SUITE_P(Modes, FailingCollectorTest,
                         ::testing::Values(FailingMode{"result:-1", true}, FailingMode{"reset", false},
                                           FailingMode{"silent", false}),
                         [](const auto& info) {
                           std::string name = info.param.mode;
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

// Replies that do not say -1 count as delivered: an empty reply, bytes that do not decode,
// a slow or piecemeal reply. Each event arrives once and its row goes.
class AcceptingCollectorTest : public TransportTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(AcceptingCollectorTest, EachEventIsDeliveredOnceAndItsRowDeleted) {
  Collector collector(GetParam());
  Use(collector);
  Start();
  ReportNumbered(4);
  ASSERT_TRUE(WaitUntil([&] { return Copies(collector).size() == 4 && Rows().empty(); }, 20s));
  OstrelClient::Stop();
  for (const auto& [n, copies] : Copies(collector)) EXPECT_EQ(copies, 1) << "event " << n;
  EXPECT_TRUE(Rows().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, AcceptingCollectorTest,
                         ::testing::Values("result:0", "result:1", "empty", "garbage", "trickle", "delay:1"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                           return name;
                         });

TEST_F(TransportTest, EventsReportedWhileTheCollectorIsDownArriveWhenItComesBack) {
  // Both collectors serve on this socket: the port stays ours while none runs.
  korvane::testing::LoopbackListener socket(/*listening=*/false);
  ASSERT_NE(socket.port(), 0);
  {
    Collector down("refuse", 10.0, &socket);
    Use(down);
    Start();
    ReportNumbered(5);
    ASSERT_TRUE(WaitUntil([&] { return AllParkedAfter(5, 3); }, 20s));
  }
  Collector back("result:0", 10.0, &socket);
  ASSERT_TRUE(back.started());
  PassReloadInterval();
  ASSERT_TRUE(WaitUntil([&] { return Rows().empty(); }, 20s));
  const auto copies = Copies(back);
  ASSERT_EQ(copies.size(), 5u);
  for (const auto& [n, count] : copies) EXPECT_EQ(count, 1) << "event " << n;
}

TEST_F(TransportTest, StopIsBoundedWhileTheCollectorHangsAndTheRowsWaitForTheNextRun) {
  Collector hanging("silent", 60.0);
  Use(hanging);
  Start(true, 300);
  ReportNumbered(2);
  ASSERT_TRUE(WaitUntil([&] { return hanging.Events().size() >= 2; }, 10s)) << "uploads in flight";
  const auto began = std::chrono::steady_clock::now();
  OstrelClient::Stop();
  // The stop time-out, one pass and the uploads' own 3 s receive time-out, with room.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) EXPECT_EQ(row.running, 0) << "given back to the store at stop";

  // A later run (here the same process, started again) sends them.
  hanging.SetMode("result:0");
  Start();
  PassReloadInterval();
  ASSERT_TRUE(WaitUntil([&] { return Rows().empty(); }, 20s));
  EXPECT_EQ(EventNumbers(hanging.Events(), "ev").size(), 4u) << "2 hung attempts + 2 deliveries";
}

TEST_F(TransportTest, AnOutcomeArrivingAfterTheSchedulerEndedIsStillSettled) {
  Collector slow("delay:1.5");
  Use(slow);
  // The counters are the process's, so earlier tests' deliveries are in them.
  const std::uint64_t delivered = ostrel::TransportMgr::Instance().counters().delivered;
  Start(true, 100);
  ReportNumbered(1);
  ASSERT_TRUE(WaitUntil([&] { return slow.Events().size() == 1; }, 10s));
  OstrelClient::Stop();  // the drain wait ends first; the worker's success comes later
  EXPECT_TRUE(Rows().empty()) << "a delivered row left behind would be sent again";
  EXPECT_EQ(ostrel::TransportMgr::Instance().counters().delivered - delivered, 1u);
}

TEST_F(TransportTest, AReportMadeBeforeStartIsSentAfterIt) {
  Collector collector;
  Use(collector);
  ReportNumbered(1);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Copies(collector).size() == 1; }, 10s));
}

TEST_F(TransportTest, WithoutAStoreAFailingEventGetsThreeAttemptsAndNothingIsWritten) {
  Collector refusing("result:-1");
  Use(refusing);
  const std::uint64_t parked = ostrel::TransportMgr::Instance().counters().parked;
  Start(/*use_db=*/false);
  ReportNumbered(1);
  ASSERT_TRUE(WaitUntil([&] { return ostrel::TransportMgr::Instance().counters().parked - parked == 1; }, 10s));
  refusing.SetMode("result:0");
  PassReloadInterval();
  OstrelClient::Stop();
  EXPECT_EQ(Copies(refusing).at(0), 3);
  EXPECT_FALSE(std::filesystem::exists(korvane::testing::StoreHostPath("", kKey)));
}

TEST_F(TransportTest, DebugModeUploadsAndStoresUnderTheDebugKey) {
  Collector collector;
  Use(collector);
  ostrel::OstrelConfig config;
  config.app_key = kKey;
  config.debug = true;
  OstrelClient::InitSDK(config);
  ReportNumbered(1);
  ASSERT_TRUE(WaitUntil([&] { return Copies(collector).size() == 1; }, 10s));
  EXPECT_EQ(collector.Events()[0]["app_key"], "TRACEPROBEID7742");
  EXPECT_TRUE(std::filesystem::exists(korvane::testing::StoreHostPath("", "TRACEPROBEID7742")));
  EXPECT_FALSE(std::filesystem::exists(korvane::testing::StoreHostPath("", kKey)));
}

// The collector holds every upload unanswered until the test lets the oldest one go, one at a
// time: the next upload may start only when one has ended, so the collector never holds more
// than the pool's size, and holds exactly that many while enough events wait.
TEST_F(TransportTest, AtMostThePoolSizeOfUploadsRunAtOnce) {
  Collector gate("gate");
  Use(gate);
  const int pool = ostrel::TaskPool::PoolSize();
  const int events = 2 * pool + 1;
  const auto before = ostrel::TransportMgr::Instance().counters();
  Start();
  ReportNumbered(events);
  ASSERT_TRUE(gate.ReleaseInTurn(pool, events));
  ASSERT_TRUE(WaitUntil([&] { return Copies(gate).size() == static_cast<std::size_t>(events) && Rows().empty(); },
                        20s));
  const Collector::Gate seen = gate.GateState();
  EXPECT_EQ(seen.max_held, pool) << "uploads held at once";
  EXPECT_EQ(seen.arrived, events) << "one upload per event";
  // A held upload that gave up would have been counted while its retry ran.
  EXPECT_EQ(ostrel::TransportMgr::Instance().counters().failed_attempts, before.failed_attempts);
}

// Parked rows are due, the reload interval has passed, but every worker is busy: the pass that
// sees it loads nothing and new events wait in the send list. Once the pool has room, the
// next reload sends the parked rows.
TEST_F(TransportTest, NoReloadHappensWhileThePoolIsFull) {
  Collector gate("gate");
  Use(gate);
  Start();
  OstrelClient::Stop();  // the store exists now
  const std::string store = korvane::testing::StoreHostPath("", kKey);
  for (int n = 0; n < 3; ++n) {
    korvane::testing::ExecSql(store,
                              "INSERT INTO ostrel_events (event_code, priority, report_count, event_time, "
                              "event_content, last_upload_failed_time, running) VALUES ('parked', 0, 3, 0, "
                              "'{\"n\":\"" + std::to_string(n) + "\"}', 0, 0)");
  }
  // Reported before the start: the first pass takes them, starts the reload interval and
  // fills the pool, so no reload can come before the pool is full.
  const int pool = ostrel::TaskPool::PoolSize();
  ReportNumbered(pool);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return gate.GateState().held == pool; }, 20s)) << "held: " << gate.GateState().held;

  AdvanceClock(machine_dir(), 6000);
  // Two events one after the other: the second is taken in a later pass than the first, so
  // once its row exists the pass that took the first one, reload check included, has ended.
  for (int n = 0; n < 2; ++n) {
    ReportNumbered(1, "probe", n);
    ASSERT_TRUE(WaitUntil([&] { return RowsOf("probe").size() == static_cast<std::size_t>(n) + 1; }, 20s));
  }
  for (const auto& row : RowsOf("parked")) EXPECT_EQ(row.running, 0) << "row " << row.id << " was reloaded";
  EXPECT_EQ(gate.GateState().arrived, pool) << "an upload started while the pool was full";

  gate.Release(1000);
  ASSERT_TRUE(WaitUntil(
      [&] {
        AdvanceClock(machine_dir(), 6000);
        return Rows().empty();
      },
      30s))
      << "rows left: " << Rows().size();
  EXPECT_EQ(Sorted(EventNumbers(gate.Events(), "parked")), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Sorted(EventNumbers(gate.Events(), "probe")), (std::vector<int>{0, 1}));
  EXPECT_EQ(gate.GateState().max_held, pool);
}

// The scheduler and the pool's workers are threads of this process: a stop ends them all, a
// start after it makes them again (a second start adds none), a second stop has nothing to
// wait for, and the events of both runs arrive once each.
TEST_F(TransportTest, AStartAfterStopRunsAgainAndASecondStopReturns) {
  Collector collector;
  Use(collector);
  const std::size_t workers = 1 + static_cast<std::size_t>(ostrel::TaskPool::PoolSize());
  const std::uint64_t delivered = ostrel::TransportMgr::Instance().counters().delivered;
  // A long stop time-out: a stop that waited for it instead of returning would show.
  Start(true, 60000);
  const std::size_t running = korvane::testing::ThreadCount();
  ASSERT_GT(running, workers);
  ReportNumbered(2);
  ASSERT_TRUE(WaitUntil([&] { return Copies(collector).size() == 2 && Rows().empty(); }, 10s));
  OstrelClient::Stop();
  EXPECT_TRUE(WaitUntil([&] { return korvane::testing::ThreadCount() == running - workers; }, 10s))
      << "threads: " << korvane::testing::ThreadCount() << " of " << running << " while running";

  std::atomic<bool> returned{false};
  std::thread second([&] {
    OstrelClient::Stop();
    returned = true;
  });
  const bool prompt = WaitUntil([&] { return returned.load(); }, 10s);
  second.join();
  EXPECT_TRUE(prompt) << "a second stop waited";

  Start(true, 60000);
  Start(true, 60000);
  EXPECT_EQ(korvane::testing::ThreadCount(), running);
  ReportNumbered(2, "ev", 2);
  ASSERT_TRUE(WaitUntil([&] { return Copies(collector).size() == 4 && Rows().empty(); }, 10s));
  OstrelClient::Stop();
  EXPECT_TRUE(WaitUntil([&] { return korvane::testing::ThreadCount() == running - workers; }, 10s));
  for (const auto& [n, copies] : Copies(collector)) EXPECT_EQ(copies, 1) << "event " << n;
  EXPECT_EQ(ostrel::TransportMgr::Instance().counters().delivered - delivered, 4u);
}

// A pass's new rows share one transaction. Here a trigger makes the store roll it back in the
// middle of the pass (as SQLite itself does on some errors), so the commit fails: the rows
// written in the transaction are gone and are written again, together with the row whose
// insert failed, the one written after it is kept and not doubled, and every event still
// ends parked in the store. (A store that holds a trigger when it is opened is not used: the
// trigger is committed once the store is open, while the first pass waits for that commit.)
TEST_F(TransportTest, ABatchWhoseCommitFailsIsRecordedAgain) {
  struct Row {
    const char* name;
    const char* when;  // the trigger's condition on the new row
    std::vector<std::pair<std::string, int>> reports;
  };
  const Row rows[] = {
      // Its own insert fails each time, so it is never stored.
      {"a row that always rolls the pass back", "NEW.event_code = 'poison'",
       {{"ev", 0}, {"ev", 1}, {"poison", 0}, {"ev", 2}}},
      // Once event 2 is stored, after the roll-back, event 1 can be stored too.
      {"a row that rolls the pass back once",
       "CAST(NEW.event_content AS TEXT) LIKE '%\"n\":\"1\"%' AND NOT EXISTS "
       "(SELECT 1 FROM ostrel_events WHERE CAST(event_content AS TEXT) LIKE '%\"n\":\"2\"%')",
       {{"ev", 0}, {"ev", 1}, {"ev", 2}}},
  };
  Collector failing("result:-1");
  Use(failing);
  const std::string store = korvane::testing::StoreHostPath("", kKey);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start();
    OstrelClient::Stop();  // the store exists now
    korvane::testing::ExecSql(store, "DROP TRIGGER IF EXISTS roll_back_the_pass");
    korvane::testing::ExecSql(store, "DELETE FROM ostrel_events");
    // One batch, taken by the first pass.
    for (const auto& [code, n] : row.reports) ReportNumbered(1, code, n);
    const std::uint64_t parked = ostrel::TransportMgr::Instance().counters().parked;
    {
      SQLite::Database injector(store, SQLite::OPEN_READWRITE, 5000);
      injector.exec("BEGIN IMMEDIATE");
      injector.exec(std::string("CREATE TRIGGER roll_back_the_pass BEFORE INSERT ON ostrel_events WHEN ") + row.when +
                    " BEGIN SELECT RAISE(ROLLBACK, 'injected'); END");
      // The opening reads the store's last commit; its first pass waits for this one.
      Start();
      injector.exec("COMMIT");
    }
    ASSERT_TRUE(WaitUntil(
        [&] { return ostrel::TransportMgr::Instance().counters().parked - parked == row.reports.size(); }, 30s))
        << "parked: " << ostrel::TransportMgr::Instance().counters().parked - parked;
    OstrelClient::Stop();  // every outcome is in the store now
    std::vector<int> stored;
    for (const auto& stored_row : Rows()) {
      EXPECT_EQ(stored_row.event_code, "ev");
      EXPECT_EQ(stored_row.running, 0);
      EXPECT_EQ(stored_row.report_count, 3);
      stored.push_back(std::stoi(nlohmann::json::parse(stored_row.content).at("n").get<std::string>()));
    }
    EXPECT_EQ(Sorted(stored), (std::vector<int>{0, 1, 2})) << "the parked rows";
  }
}

}  // namespace
