// Uploads against the independent test collector (tests/fixtures/collector.py): what it
// decodes from our frames, what we decode from its replies, and every way an upload fails.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include "ostrel_sdk/src/report/http_uploader.h"
#include "ostrel_sdk/src/report/session_key.h"
#include "ostrel_sdk/src/report/socket_frame.h"
#include "ostrel_sdk/src/report/tcp_uploader.h"
#include "ostrel_sdk/src/report/transport_running.h"
#include "ostrel_sdk/src/report/wire_settings.h"
#include "ostrel_sdk/src/report/event_package.h"
#include "platform/winsock.h"
#include "tests/support/collector.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"

namespace ostrel {
namespace {

using korvane::testing::Collector;
using nlohmann::json;

// Encoded into every payload; the collector reports it back as app_key.
constexpr char kAppKey[] = "KORVANEAPPKEY016";

class TcpUploadTest : public korvane::testing::MachineTest {
 protected:
  // Winsock must be started before any upload; the test at the end of the file shows an upload
  // failing without it.
  void SetUp() override {
    MachineTest::SetUp();
    win::WSADATA data;
    ASSERT_EQ(win::WSAStartup(0x0102, &data), 0);
    TransportRunningFlag().store(false);  // the short waits of a stopping library
  }
  // Tests set the running flag to true, so it is cleared here as well as in SetUp, keeping one
  // test's long waits from carrying into the next.
  void TearDown() override {
    win::WSACleanup();
    TransportRunningFlag().store(false);
    MachineTest::TearDown();
  }

  // The collector host of the settings reaches this collector through the hosts map.
  void Route(const Collector& collector, const json& extra = json::object()) {
    ASSERT_TRUE(collector.started());
    // Writes the machine file so that the configured collector host resolves to this collector.
    // Any extra keys are merged in.
    WriteMachine(collector.HostsMachineJson(extra));
  }

  // Uses EXPECT, not ASSERT, because a static helper that returns a value cannot ASSERT; a failed
  // encode still returns whatever payload holds.
  static std::string Encode(const std::string& code, const ParamMap& params) {
    std::string payload;
    EXPECT_TRUE(EncodeEventPayload(code, params, kAppKey, payload));
    return payload;
  }

  // The default arguments read GetWireSettings at each call, so they follow the current settings.
  static bool Upload(const std::string& payload, std::string& reply,
                     const std::string& host = GetWireSettings().collector_host,
                     std::uint16_t port = GetWireSettings().collector_port) {
    return TcpUploader().Upload(host, port, payload, reply);
  }

  // The result field of the reply's response package, or nullopt when it does not decode.
  static std::optional<std::int32_t> ResultOf(const std::string& reply) {
    // Decodes in two steps, the outer socket frame and then its body. It returns nullopt if either
    // step fails, and frees whatever it decoded.
    std::optional<std::int32_t> result;
    SocketResponsePackage* package = DecodeSocketResponsePackage(reply.data(), reply.size());
    if (package == nullptr) return result;
    if (ResponsePackage* response = DecodeResponseBody(package->body)) {
      result = response->result;
      ResponsePackage_free(&response);
    }
    SocketResponsePackage_free(&package);
    return result;
  }
};

TEST_F(TcpUploadTest, EventArrivesDecodedWithCodeAndParameters) {
  Collector collector;
  Route(collector);
  // Includes non-ASCII UTF-8 text and an empty value, both of which must arrive unchanged.
  const ParamMap params{{"card_id", "install_btn"}, {"name", "\xE4\xB8\xAD\xE6\x96\x87"}, {"seq", "0"}, {"Z", ""}};
  const std::string payload = Encode("dt_click", params);
  std::string reply;
  ASSERT_TRUE(Upload(payload, reply));
  EXPECT_EQ(ResultOf(reply), 0);

  const auto events = collector.Events();
  ASSERT_EQ(events.size(), 1u) << (events.empty() ? "" : events[0].dump());
  const json& e = events[0];
  ASSERT_FALSE(e.contains("error")) << e.dump();
  EXPECT_EQ(e["code"], "dt_click");
  EXPECT_EQ(e["params"], json({{"card_id", "install_btn"}, {"name", "\xE4\xB8\xAD\xE6\x96\x87"}, {"seq", "0"}, {"Z", ""}}));
  // Keys are expected in byte order, which puts the upper-case "Z" before the lower-case names.
  EXPECT_EQ(e["param_keys"], json({"Z", "card_id", "name", "seq"}));
  // The event time is in milliseconds but always a whole second.
  EXPECT_EQ(e["time_ms"].get<std::int64_t>() % 1000, 0);
  EXPECT_EQ(e["app_key"], kAppKey);
  EXPECT_EQ(e["version"], "1.1.2.1");
  EXPECT_EQ(e["platform"], "win");
  EXPECT_EQ(e["list_count"], 1);
  EXPECT_EQ(e["session_key"], std::string(GetSessionKey().key));
  EXPECT_EQ(e["header_keys"],
            json({"sdk_platform", "encr_type", "version", "cmd", "kvx_key", "zem_version", "TYPE_COMPRESS"}));
  EXPECT_EQ(e["header"]["cmd"], "request_v2");
  EXPECT_EQ(e["header"]["encr_type"], "rsapost");
  // The frame's own declared length must match both the bytes received and the payload that was
  // built.
  EXPECT_EQ(e["frame_length"], payload.size());
  EXPECT_EQ(e["declared_length"], payload.size());
}

TEST_F(TcpUploadTest, CollectorRepliesAreDecodedWithTheirResult) {
  Collector collector;
  Route(collector);
  // The running waits: the trickled reply alone takes 0.75 s of the collector's pauses, too
  // close to the 2 s a stopping library gives a whole upload on a loaded machine.
  TransportRunningFlag().store(true);
  // The "empty" and "garbage" rows still count as successful uploads. Only ResultOf tells that
  // their replies do not decode.
  const struct {
    const char* mode;
    std::size_t reply_bytes;  // 0: any non-empty reply
    std::optional<std::int32_t> result;
  } kCases[] = {
      {"result:0", 0, 0},
      {"result:-1", 0, -1},
      {"result:1", 0, 1},
      {"result:70000", 0, 70000},
      {"trickle", 0, 0},
      {"empty", 0, std::nullopt},
      {"garbage", 64, std::nullopt},
  };
  const std::string payload = Encode("dt_imp", {{"page", "start"}});
  std::size_t uploads = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    collector.SetMode(c.mode);
    std::string reply;
    ASSERT_TRUE(Upload(payload, reply));
    ++uploads;
    if (std::string(c.mode) == "empty") {
      EXPECT_EQ(reply, "");
    } else if (c.reply_bytes != 0) {
      EXPECT_EQ(reply.size(), c.reply_bytes);
    } else {
      EXPECT_FALSE(reply.empty());
    }
    EXPECT_EQ(ResultOf(reply), c.result);
    const auto events = collector.Events();
    // Every mode, bad replies included, adds exactly one event, so the collector decoded each
    // frame before replying.
    ASSERT_EQ(events.size(), uploads);
    EXPECT_EQ(events.back()["mode"], c.mode);
    EXPECT_EQ(events.back()["code"], "dt_imp");
  }
}

TEST_F(TcpUploadTest, ReceiveFailuresFailTheUploadAndPrintTheCode) {
  const struct {
    const char* mode;
    const char* printed;
  } kCases[] = {
      {"silent", "recv failed with error: 10060\n"},  // no reply within the wait
      {"hold", "recv failed with error: 10060\n"},    // the reply came, the close did not
      {"reset", "recv failed with error: 10054\n"},
  };
  Collector collector("result:0", 3.0);
  Route(collector);
  const std::string payload = Encode("dt_imp", {});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    collector.SetMode(c.mode);
    std::string reply;
    ::testing::internal::CaptureStdout();
    // A receive failure makes Upload return false and prints one line with the socket error code
    // to stdout.
    EXPECT_FALSE(Upload(payload, reply));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
  }
  // The collector still got each event.
  EXPECT_EQ(collector.Events().size(), 3u);
}

// Collectors that never stop: the reply is capped at one frame, the upload at its deadline
// (2 s with the stopping waits), and a body that inflates past 4 MiB does not decode.
TEST_F(TcpUploadTest, HostileRepliesAreBounded) {
  const struct {
    const char* mode;
    bool running;  // the running waits: time for the collector to build its bomb
    bool uploaded;
    const char* printed;
    std::size_t reply_bytes;  // 0: at most one frame
  } kCases[] = {
      {"size:65535", false, true, "", 65535},
      {"size:65536", false, false, "", 0},
      {"endless", false, false, "", 0},
      {"drip", false, false, "recv failed with error: 10060\n", 0},
      {"bomb", true, true, "", 0},
  };
  Collector collector("result:0", 5.0);
  Route(collector);
  const std::string payload = Encode("dt_imp", {});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mode);
    collector.SetMode(c.mode);
    // Only the bomb row gets the long running waits. All other rows must be cut off within the
    // short stopping deadline.
    TransportRunningFlag().store(c.running);
    std::string reply;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Upload(payload, reply), c.uploaded);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    if (c.reply_bytes != 0) {
      EXPECT_EQ(reply.size(), c.reply_bytes);
    } else {
      // Without an exact size to check, the reply must still fit in one frame of at most 65535
      // bytes.
      EXPECT_LE(reply.size(), 65535u);
    }
    if (std::string(c.mode) == "bomb") {
      EXPECT_GT(reply.size(), 1000u);
      // The reply is well over 1000 bytes, yet ResultOf still gets nullopt, because its body
      // inflates past the 4 MiB bound.
      EXPECT_EQ(ResultOf(reply), std::nullopt);
    }
  }
  EXPECT_EQ(collector.Events().size(), std::size(kCases));
}

// The collector replies after 1.5 s. With the running flag set, the wait is 3 s, so the upload
// succeeds; with it cleared, the wait is 0.5 s, so it times out.
TEST_F(TcpUploadTest, ReplyWaitFollowsTheRunningFlag) {
  Collector collector("delay:1.5");
  Route(collector);
  const std::string payload = Encode("dt_imp", {});
  std::string reply;
  TransportRunningFlag().store(true);  // 3 s
  EXPECT_TRUE(Upload(payload, reply));
  EXPECT_EQ(ResultOf(reply), 0);
  TransportRunningFlag().store(false);  // 0.5 s
  reply.clear();
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(Upload(payload, reply));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "recv failed with error: 10060\n");
}

// Every case fails before anything is sent. The upload prints nothing and leaves the caller's
// reply untouched.
TEST_F(TcpUploadTest, ConnectFailuresFailSilently) {
  Collector refusing("refuse");
  Collector blackhole("blackhole");
  ASSERT_TRUE(refusing.started());
  ASSERT_TRUE(blackhole.started());
  const std::string payload = Encode("dt_imp", {});
  const struct {
    const char* name;
    std::string hosts;
    std::string host;
    std::uint16_t port;
  } kCases[] = {
      {"refused connection", refusing.HostsMachineJson(), GetWireSettings().collector_host, 8081},
      {"connect that never completes", blackhole.HostsMachineJson(), GetWireSettings().collector_host, 8081},
      {"host that does not resolve", "{}", "no-such-collector.invalid", 8081},
      {"host mapped for another port only", refusing.HostsMachineJson(), GetWireSettings().collector_host, 8082},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the machine file, so the hosts map from the previous case is gone.
    WriteMachine(c.hosts);
    std::string reply = "kept";
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(Upload(payload, reply, c.host, c.port));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(reply, "kept");
  }
  EXPECT_TRUE(refusing.Events().empty());
  EXPECT_TRUE(blackhole.Events().empty());
}

TEST_F(TcpUploadTest, EmptyPayloadIsNotSent) {
  Collector collector;
  Route(collector);
  std::string reply;
  // An empty payload fails the upload, and the reply stays empty.
  EXPECT_FALSE(Upload("", reply));
  EXPECT_EQ(reply, "");
}

TEST_F(TcpUploadTest, UploadWithoutWinsockStartedFails) {
  Collector collector;
  Route(collector);
  const std::string payload = Encode("dt_imp", {});
  // Stops Winsock so that the upload has to fail.
  win::WSACleanup();
  std::string reply;
  EXPECT_FALSE(Upload(payload, reply));
  win::WSADATA data;
  // Restarts Winsock so that the WSACleanup in TearDown has a matching start.
  win::WSAStartup(0x0102, &data);
}

TEST_F(TcpUploadTest, HttpUploaderAlwaysFails) {
  Collector collector;
  Route(collector);
  std::string reply = "untouched";
  // HttpUploader returns false without sending anything and without touching the reply.
  EXPECT_FALSE(HttpUploader().Upload(GetWireSettings().collector_host, 8081, Encode("dt_imp", {}), reply));
  EXPECT_EQ(reply, "untouched");
  EXPECT_TRUE(collector.Events().empty());
}

// The session key is made once per process, so each case runs the upload in a fresh one.
TEST_F(TcpUploadTest, DefaultKeyPairTravelsWhenNoRandomKeyCanBeMade) {
  const std::string tool = std::string(KORVANE_BINARY_DIR) + "/tools/ostrel-send";
  const WireSettings defaults = DefaultWireSettings();
  const struct {
    const char* name;
    json machine;
    bool default_key;
  } kCases[] = {
      {"random key", json::object(), false},
      {"provider cannot be acquired", {{"crypt", {{"acquire_fails", true}}}}, true},
      {"random bytes cannot be drawn", {{"crypt", {{"gen_random_fails", true}}}}, true},
  };
  Collector collector;
  ASSERT_TRUE(collector.started());
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteMachine(collector.HostsMachineJson(c.machine));
    // Each run is a new process, so it makes its own session key under that case's machine
    // settings.
    const auto run = korvane::testing::RunProcess({tool, "--app-key", kAppKey, "dt_imp", "k=v"});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    const json out = json::parse(run.out);
    EXPECT_EQ(out["result"], 0);
    EXPECT_EQ(out["session_key_default"], c.default_key);
    const json e = collector.Events().back();
    ASSERT_FALSE(e.contains("error")) << e.dump();
    EXPECT_EQ(e["params"], json({{"k", "v"}}));
    const std::string key = e["session_key"];
    if (c.default_key) {
      // When no random key can be made, both the plain key and the header's kvx_key are the
      // configured defaults.
      EXPECT_EQ(key, defaults.default_session_key);
      EXPECT_EQ(e["header"]["kvx_key"], defaults.default_encrypted_session_key);
    } else {
      EXPECT_NE(key, defaults.default_session_key);
      ASSERT_EQ(key.size(), 16u);
      // A random key is 16 hex digits in upper case: every character is a hex digit and none is
      // lower case.
      for (char ch : key) EXPECT_TRUE(std::isxdigit(ch) && !std::islower(ch)) << key;
    }
  }
}

}  // namespace
}  // namespace ostrel
