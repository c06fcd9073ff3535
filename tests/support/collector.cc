/*
 * Runs the collector script as a child process and talks to it through files in a temporary folder
 * of its own: the constructor starts it and reads the port it announces on its stdout. After that,
 * SetMode, Release, Events and GateState write or read the "mode", "released", "events.jsonl" and
 * "gate.json" files there. The destructor stops the child and then removes the folder. When
 * startup fails, a test failure is added and port_ stays 0, so started() is false.
 */
#include "tests/support/collector.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "ostrel_sdk/src/report/wire_settings.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/update_service.h"
#include "tests/support/wait_until.h"

namespace korvane::testing {

std::string Collector::KeyPath() { return std::string(KORVANE_SOURCE_DIR) + "/tests/fixtures/collector_test_key.pem"; }

Collector::Collector(const std::string& mode, double hold_seconds, const LoopbackListener* socket) {
  dir_ = MakeTempDir("korvane-collector");
  const std::string script = std::string(KORVANE_SOURCE_DIR) + "/tests/fixtures/collector.py";
  const std::string events = dir_ + "/events.jsonl";
  const std::string control = dir_ + "/mode";
  const std::string hold = std::to_string(hold_seconds);
  // The temporary folder doubles as the gate folder, so gate.json and the released file sit beside
  // the events and mode files.
  std::vector<std::string> args = {"/usr/bin/python3", script, "--key", KeyPath(), "--events", events,
                                   "--control", control, "--mode", mode, "--hold", hold,
                                   "--lifetime", "300", "--gate", dir_};
  // The socket goes to the child as its descriptor 3.
  constexpr int kSocketFd = 3;
  if (socket != nullptr) args.insert(args.end(), {"--fd", std::to_string(kSocketFd)});
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  // The child's stdout goes to the write end of the pipe and its stderr is the test's own.
  ChildIo io{{{out[1], 1}, {2, 2}}, {}};
  if (socket != nullptr) io.fds.emplace_back(socket->fd(), kSocketFd);
  bool started = process_.Start(args, io);
  ::close(out[1]);
  if (!started) {
    ::close(out[0]);
    ADD_FAILURE() << "cannot start the collector";
    return;
  }
  // The first line on stdout is {"port": N}.
  std::string line;
  struct pollfd pfd = {out[0], POLLIN, 0};
  // Reading stops at the first newline, at end of input, on a read error, or when 20 s pass with
  // nothing to read (each poll waits up to 20 s on its own).
  while (line.find('\n') == std::string::npos && ::poll(&pfd, 1, 20000) > 0) {
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof(buf));
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  try {
    // Only the text before the first newline is parsed; a missing line or a missing "port" key
    // throws, and port_ keeps 0.
    port_ = nlohmann::json::parse(line.substr(0, line.find('\n'))).at("port").get<std::uint16_t>();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the collector did not report its port: '" << line << "' (" << e.what() << ")";
  }
}

Collector::~Collector() {
  process_.Terminate(std::chrono::seconds(10));
  std::error_code ec;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

void Collector::SetMode(const std::string& mode) {
  std::ofstream(dir_ + "/mode", std::ios::trunc) << mode;
}

std::vector<nlohmann::json> Collector::Events() const {
  std::vector<nlohmann::json> events;
  std::ifstream in(dir_ + "/events.jsonl");
  for (std::string line; std::getline(in, line);) {
    // A last line without its newline is still being written (a write spanning pages is seen
    // in pieces): it is read the next time, whole.
    if (in.eof()) break;
    if (!line.empty()) events.push_back(nlohmann::json::parse(line));
  }
  return events;
}

Collector::Gate Collector::GateState() const {
  Gate gate;
  try {
    // A missing or half-written gate.json makes parse or at() throw, which leaves the counts at
    // zero beside the failure.
    const nlohmann::json state = nlohmann::json::parse(std::ifstream(dir_ + "/gate.json"));
    gate.arrived = state.at("arrived").get<int>();
    gate.held = state.at("held").get<int>();
    gate.max_held = state.at("max_held").get<int>();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "the collector's gate.json cannot be read: " << e.what();
  }
  return gate;
}

void Collector::Release(int count) {
  // The file holds the running total, not the increment: Release(1) twice writes "1" and then "2".
  released_ += count;
  // Whole or not at all: the collector reads it while it is written.
  const std::string path = dir_ + "/released";
  std::ofstream(path + ".new", std::ios::trunc) << released_;
  // Rename replaces the file in one step, so the collector reads either the old total or the new
  // one.
  std::filesystem::rename(path + ".new", path);
}

bool Collector::ReleaseInTurn(int at_once, int total) {
  for (int released = 0; released < total; ++released) {
    // Example with at_once 2 and total 3: it waits for 2 arrivals and releases one, then for 3 and
    // releases one, then for min(3, 4) = 3 and releases the last.
    const int awaited = std::min(total, at_once + released);
    if (!WaitUntil([&] { return GateState().arrived >= awaited; }, std::chrono::seconds(20))) {
      ADD_FAILURE() << "uploads arrived: " << GateState().arrived << ", awaited " << awaited;
      return false;
    }
    Release(1);
  }
  return true;
}

std::string Collector::HostsMachineJson(const nlohmann::json& extra) const {
  const ostrel::WireSettings defaults = ostrel::DefaultWireSettings();
  nlohmann::json machine = extra;
  // The key is the default collector's "host:port" and the value points it at this collector's
  // loopback port.
  machine["hosts"][defaults.collector_host + ":" + std::to_string(defaults.collector_port)] =
      "127.0.0.1:" + std::to_string(port_);
  return machine.dump();
}

nlohmann::json Collector::RefusingHosts() {
  const ostrel::WireSettings defaults = ostrel::DefaultWireSettings();
  return {{defaults.collector_host + ":" + std::to_string(defaults.collector_port),
           "127.0.0.1:" + std::to_string(ClosedPort())}};
}

}  // namespace korvane::testing
