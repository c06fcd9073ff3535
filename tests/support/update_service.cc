/*
 * Runs the Python update-service fixture as a child and steers it through files in a temporary
 * folder. Start launches it with the folder and one --host per name, then reads a single JSON
 * start line giving ports, CA file and hosts. Setting routes, certificate mode or files folder
 * rewrites config.json whole, and Requests reads requests.jsonl. Stop closes the pipes and ends
 * the child; the destructor also removes the folder unless the test failed.
 */
#include "tests/support/update_service.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/text.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"

namespace korvane::testing {
namespace {

}  // namespace

UpdateService::~UpdateService() {
  Stop();
  if (dir_.empty()) return;
  if (::testing::Test::HasFailure()) {
    std::fprintf(stderr, "update service folder kept for inspection: %s\n", dir_.c_str());
  } else {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

bool UpdateService::Start(const std::vector<std::string>& extra_hosts) {
  dir_ = MakeTempDir("korvane-update-service");
  int in_pipe[2], out_pipe[2];
  // O_CLOEXEC keeps these ends out of other children; the child gets the read end as fd 0 and the
  // write end as fd 1 through ChildIo.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << errno;
    return false;
  }
  std::string script = std::string(KORVANE_SOURCE_DIR) + "/tests/fixtures/update_service.py";
  std::vector<std::string> args = {"/usr/bin/python3", script, "--dir", dir_};
  // The three default names come first and extra names follow, each as its own --host pair: one
  // extra name gives four pairs.
  std::vector<std::string> names = {kReleaseHost, kTestHost, kDownloadHost};
  names.insert(names.end(), extra_hosts.begin(), extra_hosts.end());
  for (const std::string& name : names) {
    args.push_back("--host");
    args.push_back(name);
  }
  process_ = std::make_unique<ChildProcess>();
  bool started = process_->Start(args, ChildIo{{{in_pipe[0], 0}, {out_pipe[1], 1}, {2, 2}}, {}});
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // The parent keeps only its own ends, stored even when the start failed so that Stop closes
  // them.
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  if (!started) {
    ADD_FAILURE() << "cannot start " << script;
    return false;
  }

  // Key generation and start-up take well under a second; the bound only keeps a broken
  // fixture from hanging the test.
  std::string line;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    // The poll wait is the time left, so 60 s bounds the whole wait; a time-out, error or end of
    // file ends the loop.
    if (left.count() <= 0) break;
    pollfd p{stdout_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[1024];
    ssize_t n = ::read(stdout_fd_, buf, sizeof(buf));
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  // Parsed without exceptions: an empty or cut-off line gives a value that is not an object, and
  // the failure shows the raw text.
  nlohmann::json info = nlohmann::json::parse(line, nullptr, false);
  if (!info.is_object()) {
    ADD_FAILURE() << "the update service did not start; it said: " << line;
    Stop();
    return false;
  }
  https_port_ = info["https_port"].get<int>();
  http_port_ = info["http_port"].get<int>();
  ca_file_ = info["ca_file"].get<std::string>();
  hosts_ = info["hosts"].get<std::vector<std::string>>();
  return true;
}

void UpdateService::Stop() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  // Set to -1 so a second Stop, as from the destructor after a failed Start, closes nothing twice.
  stdin_fd_ = -1;
  // Asked to end (SIGTERM); one still running after 10 s is killed.
  if (process_) process_->Terminate(std::chrono::seconds(10));
  process_.reset();
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  stdout_fd_ = -1;
}

nlohmann::json UpdateService::MachineJson() const {
  nlohmann::json hosts = nlohmann::json::object();
  for (const std::string& name : hosts_) {
    hosts[name + ":443"] = "127.0.0.1:" + std::to_string(https_port_);
    hosts[name + ":80"] = "127.0.0.1:" + std::to_string(http_port_);
  }
  return {{"hosts", hosts}, {"ca_file", ca_file_}};
}

void UpdateService::SetRoute(std::string_view method, std::string_view path,
                             const nlohmann::json& replies) {
  // The key is the method, a blank and the path, such as "GET /files/a", so setting a route again
  // replaces its earlier replies.
  config_["routes"][std::string(method) + " " + std::string(path)] = replies;
  WriteConfig();
}

void UpdateService::SetCert(std::string_view mode) {
  config_["cert"] = std::string(mode);
  WriteConfig();
}

void UpdateService::SetFilesDir(std::string_view host_dir) {
  config_["files_dir"] = std::string(host_dir);
  WriteConfig();
}

nlohmann::json UpdateService::PaddedReply(const nlohmann::json& reply, std::size_t size,
                                          std::string_view name) const {
  std::string body = reply.at("body").get<std::string>();
  EXPECT_LE(body.size(), size);
  // Example: a body of {} and size 5 becomes {} and three blanks, still the same JSON; a body
  // already longer fails the expectation and is kept whole.
  body.resize(std::max(size, body.size()), ' ');
  std::string path = dir_ + "/" + std::string(name);
  MachineTest::WriteFile(path, body);
  nlohmann::json padded = reply;
  padded.erase("body");
  padded["file"] = path;
  return padded;
}

void UpdateService::WriteConfig() const {
  // Whole or not at all: the service reads the file at every request.
  std::string tmp = dir_ + "/config.json.tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << config_.dump(2);
    // A failed write returns here before the rename, so the previous config stays in force.
    ASSERT_TRUE(out.good()) << "cannot write " << tmp;
  }
  std::filesystem::rename(tmp, dir_ + "/config.json");
}

std::vector<nlohmann::json> UpdateService::Requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir_ + "/requests.jsonl");
  for (std::string line; std::getline(in, line);) {
    // Blank lines are skipped; any other line must be one JSON request, or parse throws.
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

std::optional<std::string> UpdateService::Header(const nlohmann::json& request,
                                                 std::string_view name) {
  for (const auto& pair : request.at("headers")) {
    // Headers are [name, value] pairs in arrival order, so a repeated header yields its first
    // value.
    if (platform::AsciiEqualNoCase(pair.at(0).get<std::string>(), name)) return pair.at(1).get<std::string>();
  }
  return std::nullopt;
}

std::vector<std::string> UpdateService::HeaderNames(const nlohmann::json& request) {
  std::vector<std::string> names;
  for (const auto& pair : request.at("headers")) names.push_back(pair.at(0).get<std::string>());
  return names;
}

nlohmann::json UpdateService::JsonReply(const nlohmann::json& body, int status) {
  return {{"status", status},
          {"headers", {{"Content-Type", "application/json; charset=utf-8"}}},
          {"body", body.dump()}};
}

nlohmann::json UpdateService::ComponentListReply(std::string_view version,
                                                 const nlohmann::json& components) {
  return JsonReply({{"code", 0},
                    {"data", {{"version", std::string(version)}, {"components", components}}}});
}

nlohmann::json UpdateService::AmdSwitchReply(bool enable) {
  nlohmann::json value = {{"enable", enable}};
  // The switch value is nested as JSON text, a string such as {"enable":true}, not as an object.
  nlohmann::json item = {{"key_values", nlohmann::json::array({{{"value", value.dump()}}})}};
  return JsonReply({{"config", {{"items", nlohmann::json::array({item})}}}});
}

void UpdateServiceTest::SetUp() {
  MachineTest::SetUp();
  ASSERT_TRUE(service_.Start());
  Describe(nlohmann::json::object());
}

void UpdateServiceTest::Describe(const nlohmann::json& extra) {
  nlohmann::json machine = service_.MachineJson();
  machine["proxy"] = nlohmann::json::object();
  // merge_patch merges nested objects and lets a null in extra delete a field, so extra {"proxy":
  // {"a": 1}} fills the empty proxy object.
  machine.merge_patch(extra);
  WriteMachine(machine.dump());
}

int ClosedPort() {
  // Bound for the life of the test process and never listening: connects are refused and
  // no other process can take the port in between.
  static LoopbackListener* refusing = new LoopbackListener(/*listening=*/false);
  // The pointer is never deleted, so the port stays bound until exit; port 0 means the bind
  // failed, reported on every call.
  if (refusing->port() == 0) ADD_FAILURE() << "cannot bind a port of 127.0.0.1";
  return refusing->port();
}

std::string GeneratedBytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The pattern repeats every 251 bytes, a prime, so no power-of-two shift lines it up with
  // itself.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

}  // namespace korvane::testing
