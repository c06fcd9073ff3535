// The tools as a user meets them: korvane-stamp refuses a payload that is not a JSON object
// and says what it wrote; tessel-fetch says why it failed, checks an MD5, takes a speed cap
// and shows a progress line only on a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/fixtures/download_server.h"
#include "tests/support/reference_digest.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"
#include "tests/support/small_disk.h"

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
  const pid_t parent = ::getpid();
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid < 0) return result;
  if (pid == 0) {
    // Ends with the test, as tests/support/process_runner.h's children do.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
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

// The stamped copy is a new file as cp makes one: IN's permission bits under the umask of the
// stamp's run, without IN's set-user-ID, set-group-ID or sticky bit.
TEST_F(ToolBehaviour, StampGivesOutOnlyThePermissionBitsUnderTheUmask) {
  struct Row {
    mode_t in;
    const char* umask;
    mode_t out;
  } rows[] = {
      {04755, "022", 0755}, {02775, "002", 0775}, {01777, "022", 0755},
      {06777, "027", 0750}, {0700, "077", 0700},  {0644, "000", 0644},
  };
  const std::string in = machine_dir() + "/in.bin";
  const std::string out = machine_dir() + "/out.bin";
  WriteFile(in, "installer");
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "IN " << std::oct << row.in << ", umask " << row.umask);
    std::filesystem::remove(out);
    ASSERT_EQ(::chmod(in.c_str(), row.in), 0);
    const ProcessResult r = RunProcess({"/bin/sh", "-c", std::string("umask ") + row.umask + " && exec \"$0\" \"$@\"",
                                        KORVANE_STAMP_EXE, in, out, "--json", "{}"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.out) << std::oct << (st.st_mode & 07777);
  }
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

// The largest input an installer can be - stamped, exactly 4 GiB less one byte - is taken.
// Sparse: the input's hole stays a hole in the copy and costs no disk.
TEST_F(ToolBehaviour, StampTakesTheLargestInputAnInstallerCanBe) {
  const std::string in = machine_dir() + "/largest.exe";
  const std::string out = machine_dir() + "/out.bin";
  const std::uint64_t largest = 0xFFFFFFFFull - 40 - 2;  // with the 2-byte payload "{}"
  WriteFile(in, "MZ");
  std::filesystem::resize_file(in, largest);
  {
    // Data after the hole, at the input's very end.
    std::fstream last(in, std::ios::binary | std::ios::in | std::ios::out);
    last.seekp(static_cast<std::streamoff>(largest - 3));
    last << "END";
  }
  WriteFile(machine_dir() + "/small.exe", "MZ");
  auto reference = RunProcess({KORVANE_STAMP_EXE, machine_dir() + "/small.exe", out, "--json", "{}"});
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  const std::string tail = ReadFile(out).substr(2);  // "{}" and the trailer
  std::filesystem::remove(out);

  korvane::testing::ChildProcess stamp({KORVANE_STAMP_EXE, in, out, "--json", "{}"});
  ASSERT_TRUE(stamp.started());
  const std::optional<int> code = stamp.Wait(std::chrono::seconds(120));
  if (!code) stamp.Kill(SIGKILL);
  EXPECT_EQ(code, 0) << stamp.Err();
  EXPECT_EQ(stamp.Out(), out + ": " + std::to_string(largest) + " bytes of installer, 2 bytes of payload (md5 " +
                             ReferenceDigestHex("md5", "{}") + "), 40 bytes of trailer\n");
  ASSERT_EQ(std::filesystem::file_size(out), 0xFFFFFFFFull);
  std::ifstream stamped(out, std::ios::binary);
  std::string head(2, '\0');
  stamped.read(head.data(), 2);
  EXPECT_EQ(head, "MZ");
  std::string end(3 + tail.size(), '\0');
  stamped.seekg(static_cast<std::streamoff>(largest - 3));
  stamped.read(end.data(), static_cast<std::streamsize>(end.size()));
  EXPECT_EQ(end, "END" + tail);
  std::filesystem::remove(out);
  std::filesystem::remove(in);
}

// Stamping in place, or onto another name of the input (a symbolic or a hard link): the
// input is read whole before anything at OUT changes, so it is never lost. OUT is replaced
// by the stamped file; a link at OUT is not written through, and the file it named stays.
TEST_F(ToolBehaviour, StampNeverLosesItsInput) {
  const std::string folder = machine_dir() + "/stamped";
  const std::string in = folder + "/in.exe";
  // Several pieces of the copy, not all alike.
  std::string installer = "MZ";
  for (int i = 0; installer.size() < (3u << 20); ++i) installer += std::to_string(i) + ",";
  WriteFile(in, installer);
  const std::string reference = folder + "/reference.exe";
  ASSERT_EQ(RunProcess({KORVANE_STAMP_EXE, in, reference, "--json", "{\"channel_id\": 7}"}).exit_code, 0);
  const std::string stamped = ReadFile(reference);
  ASSERT_EQ(stamped.size(), installer.size() + 17 + 40);

  struct Row {
    const char* name;
    std::string out;
    std::function<void(const std::string&)> make;  // makes OUT
    bool in_place;                                  // IN itself is the stamped file after
  };
  const std::string other = folder + "/other.exe";
  const Row rows[] = {
      {"IN IN", in, [](const std::string&) {}, true},
      {"OUT a symbolic link to IN", other, [&](const std::string& out) { ASSERT_EQ(::symlink(in.c_str(), out.c_str()), 0); },
       false},
      {"OUT a hard link to IN", other, [&](const std::string& out) { ASSERT_EQ(::link(in.c_str(), out.c_str()), 0); },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove(other);
    WriteFile(in, installer);
    std::filesystem::permissions(in, std::filesystem::perms(0755));
    row.make(row.out);
    auto r = RunProcess({KORVANE_STAMP_EXE, in, row.out, "--json", "{\"channel_id\": 7}"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(row.out)));
    EXPECT_TRUE(ReadFile(row.out) == stamped) << "OUT is not the stamped installer";
    EXPECT_EQ(std::filesystem::symlink_status(row.out).permissions(), std::filesystem::perms(0755)) << "not runnable";
    EXPECT_TRUE(ReadFile(in) == (row.in_place ? stamped : installer)) << "IN is lost or changed";
    std::error_code ec;
    EXPECT_EQ(std::filesystem::hard_link_count(in, ec), 1u) << ec.message();
  }
  // Nothing else is left beside them.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in.exe", "other.exe", "reference.exe"}));
}

// A stamp that fails leaves OUT as it was (or absent, when there was none) and no file of its
// own: on a full disk, and for an input too large for an installer.
TEST_F(ToolBehaviour, StampThatFailsLeavesOutAsItWas) {
  const std::string disk = korvane::testing::SmallDiskFolder();
  if (disk.empty()) return korvane::testing::RerunOnSmallDisk(4u << 20);
  const std::string large = machine_dir() + "/large.exe";  // more than the small disk holds
  std::string installer = "MZ";
  for (int i = 0; installer.size() < (6u << 20); ++i) installer += std::to_string(i) + ",";
  WriteFile(large, installer);
  const std::string huge = machine_dir() + "/huge.exe";
  WriteFile(huge, "MZ");
  std::filesystem::resize_file(huge, std::uint64_t{1} << 40);
  const std::string out = disk + "/out.exe";
  struct Row {
    const char* name;
    std::string in;
    std::string error;
  };
  const Row rows[] = {
      {"full disk", large, "korvane-stamp: cannot write " + out + "\n"},
      {"too large", huge,
       "korvane-stamp: " + huge + " is 1099511627776 bytes, too large for an installer: stamped, it would reach 4 GiB, "
       "more than Windows runs\n"},
  };
  for (const Row& row : rows) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (existed ? ", OUT existed" : ", no OUT"));
      std::filesystem::remove(out);
      if (existed) WriteFile(out, "the earlier installer");
      auto r = RunProcess({KORVANE_STAMP_EXE, row.in, out, "--json", "{}"});
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, row.error);
      EXPECT_EQ(r.out, "");
      if (existed) {
        EXPECT_EQ(ReadFile(out), "the earlier installer");
      } else {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(out)));
      }
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(disk), std::filesystem::directory_iterator()),
                existed ? 1 : 0)
          << "the stamp left a file of its own";
    }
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
