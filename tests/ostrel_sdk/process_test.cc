// Reporting processes (tools' ostrel-send --count) against the test collector: a process
// killed with events queued and in flight, several processes in one store, the
// first-process rule across processes.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/registry.h"
#include "tests/ostrel_sdk/client_test_util.h"
#include "tests/support/collector.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/wait_until.h"
#include "tests/support/process_runner.h"

namespace {

using korvane::testing::AdvanceClock;
using korvane::testing::ChildProcess;
using korvane::testing::Collector;
using korvane::testing::EventNumbers;
using korvane::testing::ReadRows;
using korvane::testing::WaitUntil;
using namespace std::chrono_literals;

// Besides naming the store through StorePath, this key is what the registry test expects on the
// wire whenever debug mode is off.
constexpr char kKey[] = "0000000000000000";  // ostrel-send's default key

// Every test runs this built tool, except the registry test, which runs copies of it.
std::string Tool() { return std::string(KORVANE_BINARY_DIR) + "/tools/ostrel-send"; }

// Adds two helpers to the machine fixture: the path of the tool's store, and a run that empties
// that store.
class ReportingProcessTest : public korvane::testing::MachineTest {
 protected:
  // Host path of the store kept for kKey; ReadRows on it lists rows still queued, so an empty
  // result means every row was sent and removed.
  std::string StorePath() const { return korvane::testing::StoreHostPath("", kKey); }
  // Runs a process that sends what the store holds, moving the machine's clock past each
  // 5 s reload while it runs instead of waiting for it.
  nlohmann::json DrainStore() {
    // "--count 0" reports nothing new, so this run only sends rows that earlier processes left in
    // the store; "--wait-empty" keeps it running until the store is empty.
    ChildProcess child({Tool(), "--count", "0", "--wait-empty", "60000", "ev"});
    EXPECT_TRUE(child.started());
    // Every 20 ms the clock moves 6000 forward, past the reload period, and the loop stops once
    // the child has printed its JSON result.
    WaitUntil(
        [&] {
          AdvanceClock(machine_dir(), 6000);
          return !child.Out().empty();
        },
        90s, 20ms);
    const auto result = child.Wait();
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    // Parsed without throwing; output that is not JSON gives a discarded value instead of an
    // exception here.
    return nlohmann::json::parse(result.out, nullptr, false);
  }
};

TEST_F(ReportingProcessTest, EveryEventReportedBeforeAKillReachesTheCollectorAfterARestart) {
  constexpr int kEvents = 300;
  Collector collector("delay:0.3");
  ASSERT_TRUE(collector.started());
  WriteMachine(collector.HostsMachineJson());
  {
    ChildProcess reporter({Tool(), "--count", std::to_string(kEvents), "--stop-timeout", "60000", "--wait-empty",
                           "60000", "ev"});
    ASSERT_TRUE(reporter.started());
    // The tool's "reported" line on stderr comes first, so the arrivals counted next belong to
    // this run.
    ASSERT_TRUE(WaitUntil([&] { return reporter.Err().find("reported") != std::string::npos; }, 20s));
    // Queued rows and uploads in flight: some events arrived, most did not.
    ASSERT_TRUE(WaitUntil([&] { return collector.Events().size() >= 20; }, 20s));
    // SIGKILL lets the process neither stop the library nor release its rows, so the rows it had
    // taken stay marked running; Wait gives -1 for a killed child.
    reporter.Kill(SIGKILL);
    EXPECT_EQ(reporter.Wait().exit_code, -1);
  }
  const auto rows = ReadRows(StorePath());
  ASSERT_FALSE(rows.empty());
  // Rows with running == 1 were taken by the killed process; at least one must exist, or the
  // restart would never meet held rows.
  int held = 0;
  for (const auto& row : rows) held += row.running == 1;
  EXPECT_GT(held, 0) << "the killed process held rows";

  // From here the collector accepts uploads, so the drain can deliver.
  collector.SetMode("result:0");
  const nlohmann::json drained = DrainStore();
  // Zero pending and an empty store show that the new process took over the rows the killed one
  // held and sent them.
  EXPECT_EQ(drained.value("pending", -1), 0) << drained.dump();
  EXPECT_TRUE(ReadRows(StorePath()).empty());

  // Counts arrivals per event number over both runs. Every number from 0 to 299 must arrive at
  // least once. Extra copies are allowed and only recorded: copies[7] == 2 adds 1 to duplicates.
  std::map<int, int> copies;
  for (int n : EventNumbers(collector.Events(), "ev")) ++copies[n];
  int duplicates = 0;
  for (int n = 0; n < kEvents; ++n) {
    EXPECT_GE(copies[n], 1) << "event " << n << " was lost";
    duplicates += copies[n] > 1 ? copies[n] - 1 : 0;
  }
  RecordProperty("duplicates", duplicates);
  std::fprintf(stderr, "crash safety: %d events, %d duplicates\n", kEvents, duplicates);
}

// The listener holds the port without accepting, and both collectors serve on it. The machine file
// written once for the refusing collector therefore also points at the one that comes back.
TEST_F(ReportingProcessTest, EventsReportedWhileTheCollectorIsDownArriveAfterARestart) {
  // Both collectors serve on this socket: the port stays ours while none runs.
  korvane::testing::LoopbackListener socket(/*listening=*/false);
  ASSERT_NE(socket.port(), 0);
  {
    Collector down("refuse", 10.0, &socket);
    ASSERT_TRUE(down.started());
    ASSERT_EQ(down.port(), socket.port());
    WriteMachine(down.HostsMachineJson());
    // Without "--wait-empty" the run gives up at the refusal: exit 1, nothing delivered, and all 5
    // events left in the store.
    const auto first = korvane::testing::RunProcess({Tool(), "--count", "5", "ev"});
    const auto out = nlohmann::json::parse(first.out, nullptr, false);
    EXPECT_EQ(first.exit_code, 1) << first.out;
    EXPECT_EQ(out.value("delivered", -1), 0);
    EXPECT_EQ(out.value("pending", -1), 5);
    EXPECT_EQ(out.value("error", ""), "connection refused (socket error 10061)");
  }
  // No new WriteMachine call: this collector is on the same port, and the drain must send exactly
  // the five stored events, numbered 0 to 4.
  Collector back("result:0", 10.0, &socket);
  ASSERT_TRUE(back.started());
  const nlohmann::json drained = DrainStore();
  EXPECT_EQ(drained.value("delivered", 0), 5) << drained.dump();
  std::set<int> numbers;
  for (int n : EventNumbers(back.Events(), "ev")) numbers.insert(n);
  EXPECT_EQ(numbers, (std::set<int>{0, 1, 2, 3, 4}));
}

// Four processes write to the same store at once, each tagging its events "proc=p".
TEST_F(ReportingProcessTest, SeveralProcessesShareOneStoreWithoutLosingARow) {
  constexpr int kProcesses = 4;
  constexpr int kEvents = 150;
  Collector collector;
  ASSERT_TRUE(collector.started());
  WriteMachine(collector.HostsMachineJson());
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int p = 0; p < kProcesses; ++p) {
    // Built in a loop, so all the processes run at the same time before any is waited on.
    children.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        Tool(), "--count", std::to_string(kEvents), "--wait-empty", "60000", "ev", "proc=" + std::to_string(p)}));
  }
  for (auto& child : children) {
    const auto result = child->Wait();
    const auto out = nlohmann::json::parse(result.out, nullptr, false);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(out.value("delivered", 0), kEvents) << result.out;
  }
  // Pairs of (proc, n) make a set of 600 distinct entries only when no event of any process is
  // missing. Duplicates collapse in the set, so they are not checked here.
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& event : collector.Events()) {
    // Entries without "params" are skipped; "proc" and "n" arrive as strings.
    if (event.contains("params")) seen.insert({event["params"]["proc"].get<std::string>(), event["params"]["n"].get<std::string>()});
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProcesses * kEvents));
  EXPECT_TRUE(ReadRows(StorePath()).empty());
}

TEST_F(ReportingProcessTest, ASecondProcessLeavesTheRowsOfALiveFirstProcessAlone) {
  Collector collector("silent", 120.0);
  ASSERT_TRUE(collector.started());
  WriteMachine(collector.HostsMachineJson());
  ChildProcess first({Tool(), "--count", "3", "--stop-timeout", "60000", "--wait-empty", "60000", "ev"});
  // The silent collector keeps the three uploads hanging, so the first process stays alive while
  // holding its rows.
  ASSERT_TRUE(WaitUntil([&] { return collector.Events().size() >= 3; }, 20s)) << "three uploads hang";

  // A second process of the key opens the store while the first runs.
  const auto second = korvane::testing::RunProcess({Tool(), "--count", "0", "ev"});
  // Reporting nothing, the second process still exits 1, and every row keeps running == 1: it
  // neither took nor reset the first process's rows.
  EXPECT_EQ(second.exit_code, 1) << second.out;
  for (const auto& row : ReadRows(StorePath())) EXPECT_EQ(row.running, 1) << "row " << row.id;

  first.Kill(SIGKILL);
  first.Wait();
  // The next process is the first again: it makes the held rows due and sends them.
  collector.SetMode("result:0");
  const nlohmann::json drained = DrainStore();
  // All three rows held by the killed process are delivered by the next one.
  EXPECT_EQ(drained.value("delivered", 0), 3) << drained.dump();
}

// Both the plain form and the "--count" form must exit 1 and put the refusal reason in the "error"
// field of their JSON.
TEST_F(ReportingProcessTest, TheToolSaysWhyAnUploadFailed) {
  Collector refusing("refuse");
  ASSERT_TRUE(refusing.started());
  WriteMachine(refusing.HostsMachineJson());
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{Tool(), "ev"}, "connection refused (socket error 10061)"},
      {{Tool(), "--count", "1", "ev"}, "connection refused (socket error 10061)"},
  };
  for (const Case& c : cases) {
    // The two cases differ in argument count (2 and 4), which labels the failure.
    SCOPED_TRACE(c.args.size());
    const auto result = korvane::testing::RunProcess(c.args);
    EXPECT_EQ(result.exit_code, 1);
    const auto out = nlohmann::json::parse(result.out, nullptr, false);
    EXPECT_EQ(out.value("error", ""), c.error) << result.out;
  }
  // A collector that answers with result -1 must be reported as such, not as a connection failure.
  Collector answering("result:-1");
  WriteMachine(answering.HostsMachineJson());
  const auto result = korvane::testing::RunProcess({Tool(), "ev"});
  EXPECT_EQ(nlohmann::json::parse(result.out, nullptr, false).value("error", ""), "the collector answered result -1");
}

// --count reports through the library to the address --host and --port name, not the
// library's own (mapped here to a port that refuses).
TEST_F(ReportingProcessTest, CountSendsToTheHostAndPortGiven) {
  Collector collector;
  ASSERT_TRUE(collector.started());
  // The machine's hosts lead to a port that refuses, so two deliveries prove the tool used
  // "--host" and "--port".
  WriteMachine(nlohmann::json{{"hosts", Collector::RefusingHosts()}}.dump());
  const auto run = korvane::testing::RunProcess({Tool(), "--count", "2", "--host", "127.0.0.1", "--port",
                                                 std::to_string(collector.port()), "--wait-empty", "60000", "ev"});
  const auto out = nlohmann::json::parse(run.out, nullptr, false);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(out.value("delivered", -1), 2) << run.out;
  const std::vector<int> numbers = EventNumbers(collector.Events(), "ev");
  EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()), (std::set<int>{0, 1}));  // sent in parallel
}

// Each form takes only the options its usage lists: one of the other form is refused, not
// ignored.
TEST_F(ReportingProcessTest, AnOptionOfTheOtherFormIsAUsageError) {
  Collector refusing("refuse");
  ASSERT_TRUE(refusing.started());
  WriteMachine(refusing.HostsMachineJson());
  const std::vector<std::vector<std::string>> refused = {
      {"--count", "1", "--stopping", "ev"},
      {"--stopping", "--count", "1", "ev"},
      {"--no-db", "ev"},
      {"--db-path", machine_dir(), "ev"},
      {"--stop-timeout", "5", "ev"},
      {"--wait-empty", "5", "ev"},
  };
  // Taken by value, so inserting the tool path changes only this copy.
  for (std::vector<std::string> args : refused) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    args.insert(args.begin(), Tool());
    const auto run = korvane::testing::RunProcess(args);
    EXPECT_EQ(run.exit_code, 2) << run.out;
    // An rfind at position 0 checks that stderr starts with the usage line.
    EXPECT_EQ(run.err.rfind("usage: ostrel-send ", 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
  }
  // No refused invocation may send anything.
  EXPECT_TRUE(refusing.Events().empty());
}

// The registry's DEV_enable_ostrel_debug, read as the installer reads it, puts the library
// of --count in debug mode: the debug key on the wire and in the store's name, and the log
// beside the program (a copy here, so that its log is this test's).
TEST_F(ReportingProcessTest, CountFollowsTheRegistrysDebugSwitch) {
  struct Case {
    const char* name;
    // Type 0 means the value is removed and never written again.
    win::DWORD type;  // 0: no value
    bool debug;
  };
  const Case cases[] = {
      {"no value", 0, false},
      {"REG_QWORD 1", win::REG_QWORD, true},
      {"REG_DWORD 1", win::REG_DWORD, false},
  };
  Collector collector;
  ASSERT_TRUE(collector.started());
  WriteMachine(collector.HostsMachineJson());
  int run_index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane", 0, nullptr, 0,
                                   win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0u);
    // Deleting first makes each case see only its own value, not the one left by the previous
    // case.
    win::RegDeleteValueW(key, u"DEV_enable_ostrel_debug");
    if (c.type != 0) {
      // Sized to the value type: 8 bytes for REG_QWORD, 4 for REG_DWORD.
      const std::string one = c.type == win::REG_QWORD ? std::string("\1\0\0\0\0\0\0\0", 8) : std::string("\1\0\0\0", 4);
      ASSERT_EQ(win::RegSetValueExW(key, u"DEV_enable_ostrel_debug", 0, c.type,
                                    reinterpret_cast<const win::BYTE*>(one.data()), static_cast<win::DWORD>(one.size())),
                0u);
    }
    win::RegCloseKey(key);
    // A new folder per run, so a log left by the earlier debug run cannot satisfy a later exists
    // check, and copy_file never finds a file already there.
    const std::string bin = machine_dir() + "/bin" + std::to_string(run_index++);
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(Tool(), bin + "/ostrel-send");
    const std::size_t before = collector.Events().size();
    const auto run = korvane::testing::RunProcess({bin + "/ostrel-send", "--count", "1", "--wait-empty", "60000", "ev"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out, nullptr, false).value("pending", -1), 0) << run.out;
    const auto events = collector.Events();
    // Exactly one new event per run; its app_key tells whether debug mode was on.
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back()["app_key"], std::string(c.debug ? "TRACEPROBEID7742" : kKey));
    const std::string log = bin + "/ostrel_report.log";
    // The log must exist only in debug mode, and the REG_DWORD case shows that only the REG_QWORD
    // value turns debug mode on.
    EXPECT_EQ(std::filesystem::exists(log), c.debug);
    if (c.debug) {
      EXPECT_NE(ReadFile(log).find("sdk init debug:true"), std::string::npos) << ReadFile(log);
    }
  }
}

}  // namespace
