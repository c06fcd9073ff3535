// File: tests/support/update_service.h
//
// The local update service (tests/fixtures/update_service.py, documented there) from a C++
// test: a child process serving HTTPS and HTTP on free ports of 127.0.0.1, told what to
// answer through its config file, asked what it received through its request log, and
// stopped by the destructor.
//
//   korvane::testing::UpdateService service;
//   ASSERT_TRUE(service.Start());
//   WriteMachine(service.MachineJson().dump());
//   service.SetRoute("POST", "/v3/pcqzv_client_update", UpdateService::JsonReply(reply));
//   ... run the code ...
//   std::vector<nlohmann::json> requests = service.Requests();
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"

namespace korvane::testing {

class UpdateService {
 public:
  // The names the fixture's certificate covers by default.
  static constexpr const char* kReleaseHost = "update.korvane.mirovex.com";
  static constexpr const char* kTestHost = "update-test.korvane.mirovex.com";
  static constexpr const char* kDownloadHost = "download.korvane.mirovex.com";

  UpdateService() = default;
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // Starts the child and waits for its start line. On failure records a test failure and
  // returns false. extra_hosts: more names for the certificate and the hosts map.
  bool Start(const std::vector<std::string>& extra_hosts = {});

  int https_port() const { return https_port_; }
  int http_port() const { return http_port_; }
  const std::string& ca_file() const { return ca_file_; }
  const std::string& dir() const { return dir_; }
  const std::vector<std::string>& hosts() const { return hosts_; }

  // machine.json fields: "hosts" mapping every name at ports 443 and 80 to the TLS and plain
  // ports, and "ca_file". Merge more fields in before writing it.
  nlohmann::json MachineJson() const;

  // Sets the reply (an object) or the replies in turn (an array) of one route.
  void SetRoute(std::string_view method, std::string_view path, const nlohmann::json& replies);
  // "good", "untrusted", "expired" or "wrong_host".
  void SetCert(std::string_view mode);
  // Where GET /files/<name> is served from.
  void SetFilesDir(std::string_view host_dir);
  // `reply` (a JSON reply as JsonReply makes it) with its body padded with blanks to `size`
  // bytes - still the same JSON - served from a file of the service's folder named `name`.
  nlohmann::json PaddedReply(const nlohmann::json& reply, std::size_t size, std::string_view name) const;

  // Every request logged so far, in arrival order.
  std::vector<nlohmann::json> Requests() const;
  // The first value of a header in a logged request (name without regard to case).
  static std::optional<std::string> Header(const nlohmann::json& request, std::string_view name);
  // The header names of a logged request, in order.
  static std::vector<std::string> HeaderNames(const nlohmann::json& request);

  // A 200 reply with a JSON body and "application/json; charset=utf-8".
  static nlohmann::json JsonReply(const nlohmann::json& body, int status = 200);
  // The component-info reply: {"code": 0, "data": {"version", "components": [...]}}.
  static nlohmann::json ComponentListReply(std::string_view version,
                                           const nlohmann::json& components);
  // The remote switch reply: config.items[0].key_values[0].value = {"enable": enable} as text.
  static nlohmann::json AmdSwitchReply(bool enable);

 private:
  void WriteConfig() const;
  void Stop();

  std::unique_ptr<ChildProcess> process_;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int https_port_ = 0;
  int http_port_ = 0;
  std::string dir_;
  std::string ca_file_;
  std::vector<std::string> hosts_;
  nlohmann::json config_ = nlohmann::json::object();
};

// A test with its own machine folder and update service, the machine describing the
// service's hosts and CA with no proxy settings.
class UpdateServiceTest : public MachineTest {
 protected:
  void SetUp() override;
  // Rewrites machine.json: the service's hosts map and CA, no proxy settings, then `extra`
  // merged on top.
  void Describe(const nlohmann::json& extra);

  UpdateService service_;
};

// A port of 127.0.0.1 that refuses every connection: bound by this process until it
// exits, never listening (one port, the same on every call).
int ClosedPort();
// The body of a {"size": n} reply: byte i is i % 251.
std::string GeneratedBytes(std::size_t size);

}  // namespace korvane::testing
