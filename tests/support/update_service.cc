#include "tests/support/update_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/text.h"
#include "tests/support/machine_fixture.h"

extern char** environ;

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
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << errno;
    return false;
  }
  std::string script = std::string(KORVANE_SOURCE_DIR) + "/tests/fixtures/update_service.py";
  std::vector<std::string> args = {"/usr/bin/python3", script, "--dir", dir_};
  std::vector<std::string> names = {kReleaseHost, kTestHost, kDownloadHost};
  names.insert(names.end(), extra_hosts.begin(), extra_hosts.end());
  for (const std::string& name : names) {
    args.push_back("--host");
    args.push_back(name);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
  if (rc != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << script << ": " << rc;
    return false;
  }

  // Key generation and start-up take well under a second; the bound only keeps a broken
  // fixture from hanging the test.
  std::string line;
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{stdout_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[1024];
    ssize_t n = ::read(stdout_fd_, buf, sizeof(buf));
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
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
  stdin_fd_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) != 0) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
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

void UpdateService::WriteConfig() const {
  // Whole or not at all: the service reads the file at every request.
  std::string tmp = dir_ + "/config.json.tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << config_.dump(2);
    ASSERT_TRUE(out.good()) << "cannot write " << tmp;
  }
  std::filesystem::rename(tmp, dir_ + "/config.json");
}

std::vector<nlohmann::json> UpdateService::Requests() const {
  std::vector<nlohmann::json> out;
  std::ifstream in(dir_ + "/requests.jsonl");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

std::optional<std::string> UpdateService::Header(const nlohmann::json& request,
                                                 std::string_view name) {
  for (const auto& pair : request.at("headers")) {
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
  nlohmann::json item = {{"key_values", nlohmann::json::array({{{"value", value.dump()}}})}};
  return JsonReply({{"config", {{"items", nlohmann::json::array({item})}}}});
}

int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot find a free port: " << errno;
  }
  if (fd >= 0) ::close(fd);
  return ntohs(addr.sin_port);
}

std::string GeneratedBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

}  // namespace korvane::testing
