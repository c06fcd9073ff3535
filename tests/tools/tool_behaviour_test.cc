// The tools as a user meets them: korvane-stamp refuses a payload that is not a JSON object
// and says what it wrote; tessel-fetch says why it failed, checks an MD5, takes a speed cap
// and shows a progress line only on a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/fixtures/download_server.h"
#include "tests/support/reference_digest.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"

namespace {

using korvane::testing::DownloadServer;
using korvane::testing::MakeContent;
using korvane::testing::ProcessResult;
using korvane::testing::RunProcess;
using korvane::testing::ReferenceDigestHex;

korvane::testing::DownloadServer::Config OfSize(std::int64_t size) {
  korvane::testing::DownloadServer::Config config;
  config.size = size;
  return config;
}

// Runs argv with stdout and stderr on a pseudo-terminal; returns the exit status and all it
// printed there.
ProcessResult RunOnTerminal(const std::vector<std::string>& argv) {
  ProcessResult result;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return result;
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof(buf));
    if (n > 0) {
      result.out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EOF, or EIO once the child has closed its side
    }
  }
  ::close(master);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class ToolBehaviour : public korvane::testing::MachineTest {};

TEST_F(ToolBehaviour, StampTakesOnlyAJsonObjectAndSaysWhatItWrote) {
  const std::string in = machine_dir() + "/in.bin";
  const std::string out = machine_dir() + "/out.bin";
  WriteFile(in, "installer");
  for (const char* text : {"not json", "", "[1, 2]", "\"text\"", "42", "null", "{\"a\": 1", "{} {}"}) {
    SCOPED_TRACE(text);
    auto r = RunProcess({KORVANE_STAMP_EXE, in, out, "--json", text});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("korvane-stamp: --json is not a JSON object\nusage: korvane-stamp ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  const std::string json = R"({"channel_id": 2001})";
  auto r = RunProcess({KORVANE_STAMP_EXE, in, out, "--json", json});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, out + ": 9 bytes of installer, 20 bytes of payload (md5 " + ReferenceDigestHex("md5", json) +
                       "), 40 bytes of trailer\n");
  EXPECT_EQ(ReadFile(out).size(), 9u + 20u + 40u);
}

// An input that is no regular file (a device without end, a pipe, a folder) is a file error:
// refused before it is read, with nothing written.
TEST_F(ToolBehaviour, StampReadsOnlyARegularFile) {
  const std::string out = machine_dir() + "/out.bin";
  const std::string fifo = machine_dir() + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = machine_dir() + "/folder";
  std::filesystem::create_directories(folder);
  for (const std::string& in : {folder, fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(in);
    korvane::testing::ChildProcess stamp({KORVANE_STAMP_EXE, in, out, "--json", "{}"});
    ASSERT_TRUE(stamp.started());
    // Bounded: a tool that reads on without end is killed and fails here.
    const std::optional<int> code = stamp.Wait(std::chrono::seconds(10));
    if (!code) stamp.Kill(SIGKILL);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(stamp.Err(), "korvane-stamp: " + in + " is not a regular file\n");
    EXPECT_EQ(stamp.Out(), "");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// An input too large for an installer - stamped, it would reach 4 GiB, more than Windows
// runs - is refused before anything is read or written. Sparse files make them cheap.
TEST_F(ToolBehaviour, StampRefusesAnInputNoInstallerCanBe) {
  const std::string in = machine_dir() + "/huge.exe";
  const std::string out = machine_dir() + "/out.bin";
  const std::uint64_t first_refused = 0xFFFFFFFFull - 40 - 2 + 1;  // with the 2-byte payload "{}"
  for (std::uint64_t size : {std::uint64_t{1} << 40, first_refused}) {
    SCOPED_TRACE(size);
    WriteFile(in, "MZ");
    std::filesystem::resize_file(in, size);
    korvane::testing::ChildProcess stamp({KORVANE_STAMP_EXE, in, out, "--json", "{}"});
    ASSERT_TRUE(stamp.started());
    const std::optional<int> code = stamp.Wait(std::chrono::seconds(60));
    if (!code) stamp.Kill(SIGKILL);
    EXPECT_EQ(stamp.term_signal(), 0);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(stamp.Err(), "korvane-stamp: " + in + " is " + std::to_string(size) +
                               " bytes, too large for an installer: stamped, it would reach 4 GiB, more than "
                               "Windows runs\n");
    EXPECT_EQ(stamp.Out(), "");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(ToolBehaviour, FetchSaysWhyItFailed) {
  DownloadServer server(OfSize(4096));
  ASSERT_NE(server.port(), 0);
  const std::string content = MakeContent(4096);
  struct Case {
    const char* name;
    std::vector<std::string> extra;
    int status;  // served to every request; 0: none
    std::string result;
    std::string reason;
  } cases[] = {
      {"not found", {}, 404, "FETCH_FILE_INFO_FAILED\n", "tessel-fetch: Fetch file size failed.\n"},
      {"wrong md5", {"--md5", std::string(32, '0')}, 0, "HASH_VERIFY_NOT_PASS\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.ClearFaults();
    if (c.status != 0) {
      DownloadServer::Fault fault;
      fault.method = "";  // HEAD and GET
      fault.status = c.status;
      server.AddFault(fault);
    }
    std::vector<std::string> args = {TESSEL_FETCH_EXE, server.Url(), "C:\\dl\\failed.bin"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = RunProcess(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.result);
    // One line naming the reason: the download log's last error line.
    ASSERT_EQ(r.err.rfind("tessel-fetch: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    if (!c.reason.empty()) {
      EXPECT_EQ(r.err, c.reason);
    }
    EXPECT_NE(r.err, "tessel-fetch: " + c.result) << "the result name is no reason";
  }
}

TEST_F(ToolBehaviour, FetchChecksTheMd5AndTakesASpeedCap) {
  constexpr std::int64_t kSize = 100000;
  DownloadServer server(OfSize(kSize));
  ASSERT_NE(server.port(), 0);
  const std::string md5 = ReferenceDigestHex("md5", MakeContent(kSize));
  const std::string upper = platform::AsciiUpper(md5);
  const std::vector<std::vector<std::string>> runs = {
      {"--md5", md5},
      {"--md5", upper},
      {"--max-speed", "10000000", "--md5", md5},
  };
  int n = 0;
  for (const auto& extra : runs) {
    SCOPED_TRACE(extra[0] + " " + extra[1]);
    std::string file = "C:\\dl\\checked" + std::to_string(n++) + ".bin";
    std::vector<std::string> args = {TESSEL_FETCH_EXE, server.Url(), file};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = RunProcess(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "SUCCESSED\n");
    EXPECT_EQ(r.err, "") << "no progress line off a terminal";
    EXPECT_TRUE(ReadFile(HostPath(std::u16string(file.begin(), file.end()))) == MakeContent(kSize));
  }
  server.ClearRequests();
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--md5", md5.substr(1)}, {"--md5", md5 + "0"}, {"--md5", "g" + md5.substr(1)},
           {"--max-speed", "0"}, {"--max-speed", "1k"}, {"--max-speed", "4294967296"}}) {
    SCOPED_TRACE(bad[0] + " " + bad[1]);
    auto r = RunProcess({TESSEL_FETCH_EXE, server.Url(), "C:\\dl\\never.bin", bad[0], bad[1]});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("usage: tessel-fetch", 0), 0u) << r.err;
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(ToolBehaviour, FetchShowsProgressOnATerminal) {
  // The downloader reports progress every 500 ms: a 2 s transfer gives the line several states.
  constexpr std::int64_t kSize = 2 * 1048576;
  auto config = OfSize(kSize);
  config.throttle_bytes_per_second = 1048576;
  DownloadServer server(config);
  ASSERT_NE(server.port(), 0);
  auto r = RunOnTerminal({TESSEL_FETCH_EXE, server.Url(), "C:\\dl\\watched.bin"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find(" of 2.0 MiB, "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.rfind('\r', r.out.find(" of 2.0 MiB, ")), 0u) << "the line is rewritten in place: " << r.out;
  EXPECT_NE(r.out.find("/s"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("SUCCESSED"), std::string::npos) << r.out;
  EXPECT_TRUE(ReadFile(HostPath(u"C:\\dl\\watched.bin")) == MakeContent(kSize));
}

TEST_F(ToolBehaviour, UsageSaysWhereTheMachineAndTheLogAre) {
  for (const char* exe : {TESSEL_FETCH_EXE, KORVANE_STAMP_EXE, KORVANE_REG_EXE, INSTALL_EXE}) {
    SCOPED_TRACE(exe);
    bool install = std::string(exe) == INSTALL_EXE;
    auto r = RunProcess({exe, install ? "--help" : "--no-such-option"});
    const std::string& text = install ? r.out : r.err;
    EXPECT_EQ(r.exit_code, install ? 0 : std::string(exe) == KORVANE_REG_EXE ? 1 : 2);
    EXPECT_NE(text.find("usage: "), std::string::npos) << text;
    if (std::string(exe) == KORVANE_STAMP_EXE) {
      EXPECT_NE(text.find("no machine folder"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("$KORVANE_MACHINE"), std::string::npos) << text;
    }
    if (exe == std::string(TESSEL_FETCH_EXE) || install) {
      EXPECT_NE(text.find("log"), std::string::npos) << text;
    }
  }
}

}  // namespace
