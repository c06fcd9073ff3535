// File: tests/support/collector.h
//
// Runs tests/fixtures/collector.py (the independent test collector) for one test: started
// in the constructor on a free port of 127.0.0.1, stopped in the destructor. Events it
// decoded are read back as JSON objects; the reply mode can be changed between uploads.
//
//   korvane::testing::Collector collector("result:-1");
//   ASSERT_TRUE(collector.started());
//   WriteMachine(collector.HostsMachineJson());  // the collector host:8081 -> this collector
//   ... upload ...
//   auto events = collector.Events();
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/loopback_listener.h"
#include "tests/support/process_runner.h"

namespace korvane::testing {

class Collector {
 public:
  // What the "gate" mode has seen: requests that arrived, connections held unanswered now,
  // and the most held at once (counted at the collector, so at most what the client ran).
  struct Gate {
    int arrived = 0;
    int held = 0;
    int max_held = 0;
  };

  // mode: see collector.py ("result:N", "empty", "garbage", "hold", "silent", "trickle",
  // "reset", "delay:S", "gate", "refuse", "blackhole"); hold_seconds: how long "hold" and "silent"
  // keep a connection open; socket: null for a free port, or a socket of the test's, bound
  // and not listening, to serve on (a collector that comes back after being down takes the
  // same port, which nobody can take while the test holds it).
  explicit Collector(const std::string& mode = "result:0", double hold_seconds = 10.0,
                     const LoopbackListener* socket = nullptr);
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // Takes effect from the next connection.
  void SetMode(const std::string& mode);
  // Every complete line of the events file, in order (one still being written is left for
  // the next call).
  std::vector<nlohmann::json> Events() const;
  // "gate": the counts now, and letting `count` more held connections have their reply, the
  // oldest first (also ones that arrive later).
  Gate GateState() const;
  void Release(int count);
  // "gate", for a client that may run `at_once` uploads at a time: waits until that many
  // arrived (or all `total`), lets the oldest go, waits for the next, and so on until all
  // `total` went. False, with a test failure, when an awaited upload did not come in 20 s.
  bool ReleaseInTurn(int at_once, int total);
  // {"hosts": {"<collector host>:<collector port>": "127.0.0.1:<port>"}} for the default
  // wire settings; extra is merged into the object (e.g. {"crypt": {...}}).
  std::string HostsMachineJson(const nlohmann::json& extra = nlohmann::json::object()) const;

  static std::string KeyPath();
  // {"<collector host>:<collector port>": "127.0.0.1:<a port nothing listens on>"}, for
  // runs of the installer without a collector: its uploads stay on loopback and are refused.
  static nlohmann::json RefusingHosts();

 private:
  ChildProcess process_;
  std::string dir_;
  std::uint16_t port_ = 0;
  int released_ = 0;
};

}  // namespace korvane::testing
