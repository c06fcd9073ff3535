// Downloads from Debian's nginx: a real server's ranges, and TLS verified against the
// machine's CA file.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/fixtures/nginx_server.h"
#include "tests/support/process_runner.h"
#include "tests/tessel/download_fixture.h"

namespace {

using korvane::testing::MakeContent;
using korvane::testing::NginxServer;

// Whether another program could bind 127.0.0.1:port now (as it would to take the port).
bool SomeoneElseCanBind(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return bound;
}

class NginxTest : public tessel_test::DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    // scripts/install-deps installs it: a missing nginx is a broken machine, not a reason to skip.
    ASSERT_TRUE(NginxServer::Available()) << NginxServer::kBinary << " is not installed (scripts/install-deps)";
    root_ = machine_dir() + "/www";
    std::filesystem::create_directories(root_);
  }

  std::string root_;
};

TEST_F(NginxTest, SegmentedDownloadIsByteIdentical) {
  const std::int64_t size = 15728641 + 1000000;
  WriteFile(root_ + "/file.bin", MakeContent(size));
  NginxServer nginx;
  ASSERT_TRUE(nginx.Start(root_)) << nginx.ErrorLog();
  options_.url = "http://127.0.0.1:" + std::to_string(nginx.port()) + "/file.bin";
  options_.thread_num = 4;
  EXPECT_EQ(Run(), tessel::SUCCESSED);
  EXPECT_EQ(Count("<1> [0~10485759] (10485760), Disk: 0, Buffer: 0\r\n"
                  "<2> [10485760~16728640] (6242881), Disk: 0, Buffer: 0\r\n"),
            1);
  EXPECT_TRUE(TargetBytes() == MakeContent(size));
  EXPECT_FALSE(std::filesystem::exists(TempHost()));
  EXPECT_FALSE(std::filesystem::exists(IndexHost()));
}

// The port is never free between the fixture choosing it and its end, so no other program
// can take it before nginx starts (or while it restarts) and be taken for it.
TEST_F(NginxTest, PortStaysReservedFromChoiceToEnd) {
  WriteFile(root_ + "/file.bin", MakeContent(1000));
  int port = 0;
  {
    NginxServer nginx;
    ASSERT_TRUE(nginx.Start(root_)) << nginx.ErrorLog();
    port = nginx.port();
    options_.url = "http://127.0.0.1:" + std::to_string(port) + "/file.bin";
    EXPECT_FALSE(SomeoneElseCanBind(port));
    nginx.Stop();
    EXPECT_FALSE(SomeoneElseCanBind(port));
    EXPECT_EQ(Run(), tessel::FETCH_FILE_INFO_FAILED);  // nothing answers on the reserved port
    ASSERT_TRUE(nginx.Start(root_)) << nginx.ErrorLog();
    EXPECT_EQ(nginx.port(), port);
    EXPECT_EQ(Run(), tessel::SUCCESSED);
    EXPECT_TRUE(TargetBytes() == MakeContent(1000));
  }
  EXPECT_TRUE(SomeoneElseCanBind(port));
}

// The peer's certificate must chain to a trusted CA and name the host asked for.
TEST_F(NginxTest, TlsPeerAndHostAreVerified) {
  const std::string host = "downloads.korvane.test";
  struct Row {
    const char* name;
    std::string cert_host;
    bool trust_ca;
    tessel::Result result;
  };
  const Row rows[] = {
      {"trusted CA, right name", host, true, tessel::SUCCESSED},
      {"CA not trusted", host, false, tessel::FETCH_FILE_INFO_FAILED},
      {"certificate for another name", "other.korvane.test", true, tessel::FETCH_FILE_INFO_FAILED},
  };
  WriteFile(root_ + "/file.bin", MakeContent(100000));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string tls = machine_dir() + "/tls-" + row.cert_host;
    const korvane::testing::ProcessResult made = korvane::testing::RunProcess(
        {"/usr/bin/python3", KORVANE_SOURCE_DIR "/tests/fixtures/make_test_tls.py", tls, row.cert_host});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    NginxServer nginx;
    ASSERT_TRUE(nginx.Start(root_, tls + "/server.pem", tls + "/server.key")) << nginx.ErrorLog();
    std::string port = std::to_string(nginx.port());
    std::string machine = "{\"hosts\": {\"" + host + ":" + port + "\": \"127.0.0.1:" + port + "\"}";
    if (row.trust_ca) machine += ", \"ca_file\": \"" + tls + "/ca.pem\"";
    WriteMachine(machine + "}");
    std::filesystem::remove(TargetHost());
    options_.url = "https://" + host + ":" + port + "/file.bin";
    EXPECT_EQ(Run(), row.result);
    if (row.result == tessel::SUCCESSED) {
      EXPECT_TRUE(TargetBytes() == MakeContent(100000));
    } else {
      EXPECT_TRUE(LoggedPrefix("curl_easy_perform failed, CURLcode: 60("));
      EXPECT_FALSE(std::filesystem::exists(TargetHost()));
    }
  }
}

}  // namespace
