// The debug log's trace of each request: one "utils::LogRequest" line per step, with its tag,
// the event's code, log id and time, and the attempt count, for every way an attempt ends.
// A child process in debug mode reports against the test collector; its log is read after
// it has ended.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/ostrel_sdk/client_test_util.h"
#include "tests/ostrel_sdk/reporting_child.h"
#include "tests/support/collector.h"
#include "tests/support/text_shape.h"

namespace {

using korvane::testing::Collector;
using korvane::testing::ReadRows;

constexpr char kDebugKey[] = "TRACEPROBEID7742";

// One line of the log, split as the debug log writes it.
struct LogLine {
  std::string level;
  std::string file;
  std::string function;
  std::string text;
};

// One step of a request's trace: the tag and the attempt count the line shows.
struct Step {
  std::string tag;
  int attempts;
  bool operator==(const Step&) const = default;
};

void PrintTo(const Step& s, std::ostream* os) { *os << s.tag << "@" << s.attempts; }

// "2026-03-07 04:05:09:042 [tid=7][Info][ostrel_request.cc:utils::LogRequest@:12] text"
bool SplitLine(const std::string& line, LogLine* out) {
  using korvane::testing::MatchesShape;
  const std::size_t tid = line.find(" [tid=");
  if (tid == std::string::npos || !MatchesShape(line.substr(0, tid), "####-##-## ##:##:##:###")) return false;
  const std::size_t level = line.find("][", tid);
  if (level == std::string::npos || !MatchesShape(line.substr(tid, level - tid), " [tid=#")) return false;
  const std::size_t where = line.find("][", level + 2);
  const std::size_t text = line.find("] ", where == std::string::npos ? line.size() : where + 2);
  if (text == std::string::npos) return false;
  out->level = line.substr(level + 2, where - level - 2);
  const std::string place = line.substr(where + 2, text - where - 2);  // file:function@:line
  const std::size_t colon = place.find(':');
  const std::size_t at = place.rfind("@:");
  if (colon == std::string::npos || at == std::string::npos || at <= colon + 1 ||
      !MatchesShape(place.substr(at + 2), "#") || out->level.empty()) {
    return false;
  }
  out->file = place.substr(0, colon);
  out->function = place.substr(colon + 1, at - colon - 1);
  out->text = line.substr(text + 2);
  return true;
}

std::vector<LogLine> ReadLog(const std::string& path) {
  std::vector<LogLine> lines;
  const std::string text = korvane::testing::MachineTest::ReadFile(path);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line without CR LF: " << text.substr(at);
      break;
    }
    const std::string line = text.substr(at, end - at);
    at = end + 2;
    LogLine parsed;
    if (SplitLine(line, &parsed)) lines.push_back(parsed);
  }
  return lines;
}

// "<tag>, event_code=<code>, log_id=<id>, event_time=<time>, report_count=<n>", split from the
// end: tag, code, log id, time, count.
bool SplitRequestText(const std::string& text, std::string parts[5]) {
  static const char* const kKeys[] = {", event_code=", ", log_id=", ", event_time=", ", report_count="};
  std::size_t end = text.size();
  for (int i = 3; i >= 0; --i) {
    const std::size_t key = end < std::strlen(kKeys[i]) ? std::string::npos : text.rfind(kKeys[i], end - std::strlen(kKeys[i]));
    if (key == std::string::npos) return false;
    const std::size_t value = key + std::strlen(kKeys[i]);
    parts[i + 1] = text.substr(value, end - value);
    end = key;
  }
  parts[0] = text.substr(0, end);
  return !parts[0].empty() && korvane::testing::MatchesShape(parts[4], "#");
}

// The request lines' steps, checking that each names the one event (code, log id, time).
std::vector<Step> RequestSteps(const std::vector<LogLine>& lines, const std::string& code,
                               const std::string& log_id, const std::string& event_time) {
  std::vector<Step> steps;
  for (const LogLine& line : lines) {
    if (line.function != "utils::LogRequest") continue;
    SCOPED_TRACE(line.text);
    EXPECT_EQ(line.level, "Info");
    EXPECT_EQ(line.file, "ostrel_request.cc");
    std::string m[5];  // tag, code, log id, time, count
    if (!SplitRequestText(line.text, m)) {
      ADD_FAILURE() << "not a request line";
      continue;
    }
    EXPECT_EQ(m[1], code);
    EXPECT_EQ(m[2], log_id);
    EXPECT_EQ(m[3], event_time);
    steps.push_back({m[0], std::stoi(m[4])});
  }
  return steps;
}

std::vector<Step> Attempts(const std::vector<std::string>& tags, int from, int to) {
  std::vector<Step> steps;
  for (int attempt = from; attempt <= to; ++attempt)
    for (const std::string& tag : tags) steps.push_back({tag, attempt});
  return steps;
}

struct LogCase {
  const char* mode;
  bool delivered;
  std::vector<Step> steps;  // failing modes: the first steps, up to the first attempt after a reload
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.mode; }

class RequestLogTest : public korvane::testing::ReportingChildTest,
                       public ::testing::WithParamInterface<LogCase> {};

TEST_P(RequestLogTest, EachStepOfARequestIsTracedWithItsAttemptCount) {
  const LogCase& c = GetParam();
  Collector collector(c.mode);
  ASSERT_TRUE(collector.started());
  WriteMachine(collector.HostsMachineJson());
  auto child = StartChild(c.delivered ? std::vector<std::string>{"--debug", "--count", "1", "--until-delivered", "1"}
                                      : std::vector<std::string>{"--debug", "--count", "1", "--until-failed", "4",
                                                                 "--advance-clock"});
  const auto result = child->Wait();
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;

  // The event as it travelled (delivered) or as it waits in the store (parked).
  nlohmann::json params;
  if (c.delivered) {
    const auto events = collector.Events();
    ASSERT_EQ(events.size(), 1u);
    params = events[0]["params"];
  } else {
    const auto rows = ReadRows(korvane::testing::StoreHostPath("", kDebugKey));
    ASSERT_EQ(rows.size(), 1u);
    params = nlohmann::json::parse(rows[0].content);
  }
  const std::string log_id = params.value("log_id", "");
  EXPECT_EQ(log_id.size(), 36u) << log_id;
  std::vector<Step> steps =
      RequestSteps(ReadLog(LogPath()), "ev", log_id, params.value("event_time", "missing"));
  if (!c.delivered && steps.size() > c.steps.size()) steps.resize(c.steps.size());
  EXPECT_EQ(steps, c.steps);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, RequestLogTest,
    ::testing::Values(
        LogCase{"result:0", true, {{"Run_Request", 1}, {"Request_Succeed", 1}}},
        LogCase{"empty", true, {{"Run_Request", 1}, {"Reponse_Empty_As_Success", 1}, {"Request_Succeed", 1}}},
        LogCase{"garbage", true,
                {{"Run_Request", 1}, {"Reponse_Parse_Failed_As_Success", 1}, {"Request_Succeed", 1}}},
        // Three attempts at once, parked, one more after the reload.
        LogCase{"result:-1", false, Attempts({"Run_Request", "Request_Failed"}, 1, 4)},
        LogCase{"refuse", false, Attempts({"Run_Request", "DoRequest_Failed", "Request_Failed"}, 1, 4)}),
    [](const auto& info) {
      std::string name = info.param.mode;
      std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
      return name;
    });

class StoredRowLogTest : public korvane::testing::ReportingChildTest {};

// A stored row whose event cannot be encoded (no event code) is reloaded with its attempt
// count: the attempt fails without a connection.
TEST_F(StoredRowLogTest, AReloadedEventThatCannotBeEncodedFailsWithoutSending) {
  Collector collector;
  ASSERT_TRUE(collector.started());
  WriteMachine(collector.HostsMachineJson());
  // A first run makes the store.
  ASSERT_EQ(StartChild({"--debug"})->Wait().exit_code, 0);
  const std::string store = korvane::testing::StoreHostPath("", kDebugKey);
  korvane::testing::ExecSql(store,
                            "INSERT INTO ostrel_events (event_code, priority, report_count, event_time, "
                            "event_content, last_upload_failed_time, running) VALUES ('', 0, 3, 5, "
                            "'{\"event_time\":\"5\",\"log_id\":\"LOG-ID\"}', 0, 0)");
  std::filesystem::remove(LogPath());
  const auto result = StartChild({"--debug", "--until-failed", "1", "--advance-clock"})->Wait();
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  std::vector<Step> steps = RequestSteps(ReadLog(LogPath()), "", "LOG-ID", "5");
  ASSERT_GE(steps.size(), 2u);
  steps.resize(2);
  EXPECT_EQ(steps, (std::vector<Step>{{"Run_Request: [valid]", 4}, {"Request_Failed", 4}}));
  EXPECT_TRUE(collector.Events().empty());
}

}  // namespace
