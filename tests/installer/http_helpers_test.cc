// HttpPost and HttpDownloadFile against the local update service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "installer/http_helpers.h"
#include "platform/winhttp.h"
#include "tests/support/ends_within.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/planted_file.h"
#include "tests/support/small_disk.h"
#include "tests/support/update_service.h"

namespace {

using korvane::testing::ClosedPort;
using korvane::testing::GeneratedBytes;
using korvane::testing::LoopbackListener;
using korvane::testing::UpdateService;
using nlohmann::json;

class HttpHelpersTest : public korvane::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(service_.Start());
    json machine = service_.MachineJson();
    machine["proxy"] = json::object();
    WriteMachine(machine.dump());
  }

  UpdateService service_;
};

TEST_F(HttpHelpersTest, PostSendsExactlyWhatTheServiceExpects) {
  struct Case {
    std::string path;
    std::string body;
  };
  const Case cases[] = {
      {"/v3/pcqzv_client_update",
       R"({"guid":"0F8FAD5B-D9CB-469F-A165-70867728950E","scene":2,"supply_channel":2000})"},
      {"/v3/pcqzv_get_quillet_conf", R"({"group":"cpu.amd"})"},
      {"/v3/pcqzv_client_update", ""},
  };
  service_.SetRoute("POST", "/v3/pcqzv_client_update",
                    UpdateService::ComponentListReply("1.2.3", json::array()));
  service_.SetRoute("POST", "/v3/pcqzv_get_quillet_conf", UpdateService::AmdSwitchReply(true));
  std::size_t logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body);
    std::string url = "https://update.korvane.mirovex.com" + c.path;
    HttpResult r = HttpPost(url, c.body, "");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.error, 0);
    json reply = json::parse(r.body);
    EXPECT_TRUE(c.path == "/v3/pcqzv_client_update" ? reply["data"]["version"] == "1.2.3"
                                                     : reply.contains("config"));

    auto requests = service_.Requests();
    ASSERT_EQ(requests.size(), ++logged);
    const json& sent = requests.back();
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(sent["path"], c.path);
    EXPECT_EQ(sent["scheme"], "https");  // over TLS, with the certificate verified
    EXPECT_EQ(sent["body"], c.body);
    std::vector<std::string> names = UpdateService::HeaderNames(sent);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Content-Length", "Content-Type", "Host",
                                               "Ual-Access-Businessid", "User-Agent"}));
    EXPECT_EQ(UpdateService::Header(sent, "Host"), "update.korvane.mirovex.com");
    EXPECT_EQ(UpdateService::Header(sent, "User-Agent"), "korvane_install");
    EXPECT_EQ(UpdateService::Header(sent, "Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(UpdateService::Header(sent, "Content-Type"), "");
    EXPECT_EQ(UpdateService::Header(sent, "Ual-Access-Businessid"), "pc_qzv");
  }
}

TEST_F(HttpHelpersTest, PostResultsFollowTheReply) {
  struct Case {
    const char* name;
    json reply;
    std::string cert;
    HttpResult expected;
  };
  const Case cases[] = {
      {"error status with a body", {{"status", 500}, {"body", "{\"code\":500}"}}, "good",
       {true, 500, 0, "{\"code\":500}"}},
      {"GBK reply re-encoded as UTF-8",
       {{"headers", {{"Content-Type", "application/json; charset=GBK"}}},
        {"body_b64", "eyJuYW1lIjoi1tDOxCJ9"}},  // {"name":"中文"} in GBK
       "good",
       {true, 200, 0, "{\"name\":\"\xE4\xB8\xAD\xE6\x96\x87\"}"}},
      {"reply cut short: received, with the cut's error", {{"body", "{\"code\":0}"}, {"cut_after", 4}},
       "good", {true, 200, static_cast<std::int32_t>(win::ERROR_WINHTTP_CONNECTION_ERROR), "{\"co"}},
      {"untrusted certificate: never completed", {{"body", "{}"}}, "untrusted", {false, 0, 0, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.SetCert(c.cert);
    service_.SetRoute("POST", "/v3/pcqzv_client_update", c.reply);
    HttpResult r = HttpPost("https://update.korvane.mirovex.com/v3/pcqzv_client_update", "{}", "");
    EXPECT_EQ(r.ok, c.expected.ok);
    EXPECT_EQ(r.status, c.expected.status);
    EXPECT_EQ(r.error, c.expected.error);
    EXPECT_EQ(r.body, c.expected.body);
  }
}

// A reply is held in memory up to the client's limit of 16 MiB; one byte more fails the
// request with error 8 whatever way its length is told, and nothing of it comes back.
TEST_F(HttpHelpersTest, PostReplyIsHeldUpToTheMemoryLimit) {
  constexpr std::size_t kLimit = 16'777'216;
  struct Case {
    const char* name;
    std::size_t size;
    bool content_length;
    HttpResult expected;
  };
  const auto kTooLarge = static_cast<std::int32_t>(win::ERROR_NOT_ENOUGH_MEMORY);
  const Case cases[] = {
      {"at the limit", kLimit, true, {true, 200, 0, ""}},
      {"one byte past it", kLimit + 1, true, {false, 0, kTooLarge, ""}},
      {"one byte past it, no length announced", kLimit + 1, false, {false, 0, kTooLarge, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Valid JSON all the way: only the size is wrong.
    json reply = service_.PaddedReply(UpdateService::JsonReply({{"code", 0}}), c.size, "padded.json");
    if (!c.content_length) reply["no_content_length"] = true;
    service_.SetRoute("POST", "/v3/pcqzv_client_update", reply);
    HttpResult r = HttpPost("https://update.korvane.mirovex.com/v3/pcqzv_client_update", "{}", "");
    EXPECT_EQ(r.ok, c.expected.ok);
    EXPECT_EQ(r.status, c.expected.status);
    EXPECT_EQ(r.error, c.expected.error);
    EXPECT_EQ(r.body.size(), c.expected.ok ? c.size : 0);
    EXPECT_EQ(r.body.rfind(R"({"code":0} )", 0) == 0, c.expected.ok);
  }
}

// A reply that never ends: the request fails once the 16 MiB limit is passed and the client
// hangs up, so the server gets rid of no more than the limit and what the sockets buffer.
TEST_F(HttpHelpersTest, PostReplyThatNeverEndsStopsAtTheLimit) {
  LoopbackListener listener;
  std::uint64_t sent = 0;
  std::thread server([&] {
    int fd = listener.Accept();
    LoopbackListener::WriteAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{\"code\":0}");
    const std::string blanks(64 << 10, ' ');
    while (LoopbackListener::WriteAll(fd, blanks)) sent += blanks.size();
    LoopbackListener::Close(fd);
  });
  HttpResult r = HttpPost("http://127.0.0.1:" + std::to_string(listener.port()) + "/v3/pcqzv_client_update",
                          "{}", "");
  server.join();  // ends when a write finds the client gone
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, static_cast<std::int32_t>(win::ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(r.body, "");
  constexpr std::uint64_t kLimit = 16'777'216;
  EXPECT_GE(sent, kLimit);
  EXPECT_LT(sent, 4 * kLimit);
}

TEST_F(HttpHelpersTest, DownloadWritesTheBodyAsItArrivesWithProgress) {
  constexpr std::size_t kSize = 3u << 20;
  service_.SetRoute("GET", "/files/store.7z", {{"size", kSize}});
  ASSERT_TRUE(std::filesystem::create_directories(HostPath(u"C:\\work")));
  std::vector<double> seen;
  HttpResult r = HttpDownloadFile(u"https://download.korvane.mirovex.com/files/store.7z",
                                  u"C:\\work\\store.7z", [&](double p) { seen.push_back(p); });
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(ReadFile(HostPath(u"C:\\work\\store.7z")) == GeneratedBytes(kSize));
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), 0.0);
  EXPECT_EQ(seen.back(), 100.0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(HttpHelpersTest, DownloadOutcomes) {
  struct Case {
    const char* name;
    json reply;
    std::string cert;
    std::u16string target;
    bool ok;
    int status;
    std::int32_t error;
    const char* file;  // the target's content afterwards; nullptr: no file
  };
  const auto kCut = static_cast<std::int32_t>(win::ERROR_WINHTTP_CONNECTION_ERROR);
  const Case cases[] = {
      {"error page is written and the caller judges it",
       {{"status", 404}, {"body", "<html>gone</html>"}}, "good", u"C:\\work\\a.7z", true, 404, 0,
       "<html>gone</html>"},
      {"empty body writes nothing", {{"body", ""}}, "good", u"C:\\work\\a.7z", false, 200, 0, nullptr},
      {"body cut short leaves no file", {{"size", 100000}, {"cut_after", 40000}}, "good",
       u"C:\\work\\a.7z", false, 200, kCut, nullptr},
      {"untrusted certificate: nothing received, nothing written", {{"size", 10}}, "untrusted",
       u"C:\\work\\a.7z", false, 0, 0, nullptr},
      {"target folder missing", {{"size", 10}}, "good", u"C:\\nowhere\\a.7z", false, 200, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(HostPath(u"C:\\work"));
    ASSERT_TRUE(std::filesystem::create_directories(HostPath(u"C:\\work")));
    service_.SetCert(c.cert);
    service_.SetRoute("GET", "/files/a.7z", c.reply);
    HttpResult r = HttpDownloadFile(u"https://download.korvane.mirovex.com/files/a.7z", c.target,
                                    [](double) {});
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.error, c.error);
    std::string host = HostPath(c.target);
    if (c.file == nullptr) {
      EXPECT_FALSE(std::filesystem::exists(host));
    } else {
      EXPECT_EQ(ReadFile(host), c.file);
    }
  }
}

// A link planted at the target's name is replaced by the download, never written through;
// a failed download then leaves neither the link nor a file.
TEST_F(HttpHelpersTest, DownloadOntoALinkReplacesTheLink) {
  namespace fs = std::filesystem;
  const std::string theirs = HostPath(u"C:\\Windows\\System32\\system.dll");
  const std::string target = HostPath(u"C:\\work\\a.7z");
  struct Case {
    const char* name;
    json reply;
    bool ok;
  };
  const Case cases[] = {
      {"whole body", {{"size", 100000}}, true},
      {"body cut short", {{"size", 100000}, {"cut_after", 40000}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(HostPath(u"C:\\work"));
    WriteFile(theirs, "system library");
    fs::create_directories(HostPath(u"C:\\work"));
    fs::create_symlink(theirs, target);
    service_.SetRoute("GET", "/files/a.7z", c.reply);
    HttpResult r = HttpDownloadFile(u"https://download.korvane.mirovex.com/files/a.7z", u"C:\\work\\a.7z", nullptr);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_FALSE(fs::is_symlink(target));
    if (c.ok) {
      EXPECT_TRUE(ReadFile(target) == GeneratedBytes(100000));
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    EXPECT_EQ(ReadFile(theirs), "system library");
  }
}

// A second name of another user's file, or a pipe whose buffer is full, at the target's name
// is replaced by the download the same way: never written, emptied or waited on.
TEST_F(HttpHelpersTest, DownloadOntoAHardLinkOrFullPipeReplacesIt) {
  namespace fs = std::filesystem;
  using korvane::testing::Planted;
  const std::string target = HostPath(u"C:\\work\\a.7z");
  for (const Planted kind : {Planted::kHardLink, Planted::kFullPipe}) {
    for (const bool whole : {true, false}) {
      SCOPED_TRACE(testing::Message() << korvane::testing::PlantedName(kind) << (whole ? "" : ", body cut short"));
      fs::remove_all(HostPath(u"C:\\work"));
      korvane::testing::PlantedFile planted(kind, target, HostPath(u"C:\\Windows\\System32\\system.dll"));
      ASSERT_TRUE(planted.ok()) << planted.error();
      json reply = {{"size", 100000}};
      if (!whole) reply["cut_after"] = 40000;
      service_.SetRoute("GET", "/files/a.7z", reply);
      auto r = std::make_shared<HttpResult>();
      ASSERT_TRUE(korvane::testing::EndsWithin(
          [r] { *r = HttpDownloadFile(u"https://download.korvane.mirovex.com/files/a.7z", u"C:\\work\\a.7z", nullptr); },
          std::chrono::seconds(60)))
          << "the download never ended";
      EXPECT_EQ(r->ok, whole);
      if (whole) {
        EXPECT_TRUE(korvane::testing::IsOwnFile(target));
        EXPECT_TRUE(ReadFile(target) == GeneratedBytes(100000));
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
      }
      EXPECT_TRUE(planted.Untouched());
    }
  }
}

// A file that takes no more bytes, its disk being full, fails the download though the reply
// came whole. A file that was there before is not the download's to remove; one it made is.
TEST_F(HttpHelpersTest, DownloadFailsWhenTheFileRefusesBytes) {
  namespace fs = std::filesystem;
  const std::string disk = korvane::testing::SmallDiskFolder();
  if (disk.empty()) return korvane::testing::RerunOnSmallDisk(1u << 20);
  json machine = service_.MachineJson();
  machine["proxy"] = json::object();
  machine["drives"]["D"]["path"] = disk;
  WriteMachine(machine.dump());
  const std::u16string url = u"https://download.korvane.mirovex.com/files/a.7z";
  const std::string target = disk + "/a.7z";
  service_.SetRoute("GET", "/files/a.7z", {{"size", 4u << 20}});  // more than the disk holds
  for (const bool existed : {true, false}) {
    SCOPED_TRACE(existed ? "a file was there" : "no file was there");
    fs::remove(target);
    if (existed) WriteFile(target, "older bytes");
    HttpResult r = HttpDownloadFile(url, u"D:\\a.7z", nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(fs::is_regular_file(fs::symlink_status(target)), existed);
  }
  // The same drive takes a download that fits: the disk refused the bytes, nothing else did.
  fs::remove(target);
  service_.SetRoute("GET", "/files/a.7z", {{"size", 100000}});
  EXPECT_TRUE(HttpDownloadFile(url, u"D:\\a.7z", nullptr).ok);
  EXPECT_TRUE(ReadFile(target) == GeneratedBytes(100000));
}

TEST_F(HttpHelpersTest, FailedDownloadKeepsAFileThatWasThereBefore) {
  service_.SetRoute("GET", "/files/a.7z", {{"size", 100000}, {"cut_after", 10}});
  WriteFile(HostPath(u"C:\\a.7z"), "older bytes");
  HttpResult r = HttpDownloadFile(u"https://download.korvane.mirovex.com/files/a.7z",
                                  u"C:\\a.7z", nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, static_cast<std::int32_t>(win::ERROR_WINHTTP_CONNECTION_ERROR));
  // Truncated and partly written, but not removed.
  EXPECT_EQ(ReadFile(HostPath(u"C:\\a.7z")), GeneratedBytes(10));
}

TEST_F(HttpHelpersTest, DownloadFromAnUnreachableHost) {
  json machine = service_.MachineJson();
  machine["proxy"] = json::object();
  machine["hosts"]["download.korvane.mirovex.com:443"] = "127.0.0.1:" + std::to_string(ClosedPort());
  WriteMachine(machine.dump());
  HttpResult r = HttpDownloadFile(u"https://download.korvane.mirovex.com/files/a.7z",
                                  u"C:\\a.7z", nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.error, 0);
  EXPECT_FALSE(std::filesystem::exists(HostPath(u"C:\\a.7z")));
}

}  // namespace

namespace {

// Sizes past 4 GiB: counted in 64 bits, never held in memory. The target is a real file kept
// sparse: at each progress report the test punches out what the file holds behind the writer.
// It lies on a small disk, so that a download that outruns the punching fails there instead of
// costing 4 GiB of the host's disk.
TEST_F(HttpHelpersTest, DownloadPastFourGigabytes) {
  constexpr std::uint64_t kSize = (4ull << 30) + 12345;
  constexpr std::uint64_t kKept = 1u << 20;   // the end stays, to read back bytes past 4 GiB
  constexpr std::uint64_t kStep = 32u << 20;  // punched at a time: about the most held
  const std::string disk = korvane::testing::SmallDiskFolder();
  if (disk.empty()) return korvane::testing::RerunOnSmallDisk(4 * kStep);
  json machine = service_.MachineJson();
  machine["proxy"] = json::object();
  machine["drives"]["D"]["path"] = disk;
  WriteMachine(machine.dump());
  const std::string target = disk + "/big.7z";
  {
    // The small disk is a tmpfs, which punches holes since Linux 3.5.
    const std::string probe = disk + "/probe";
    WriteFile(probe, std::string(8192, 'x'));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const int punched = ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096);
    const int error = errno;
    ::close(fd);
    std::filesystem::remove(probe);
    if (punched != 0 && error == EOPNOTSUPP) GTEST_SKIP() << "this kernel's tmpfs cannot punch holes";
    ASSERT_EQ(punched, 0) << std::strerror(error);
  }
  service_.SetRoute("GET", "/files/big.7z", {{"size", kSize}});
  struct Seen {
    HttpResult result;
    double last = -1;
    std::size_t calls = 0;
    int fd = -1;
    std::uint64_t punched = 0;
    std::string error;
  };
  auto seen = std::make_shared<Seen>();
  // Called on the writer's thread between writes: all the file holds is written, and the
  // end, where the next write goes, is never touched.
  auto punch = [seen, target](double percent) {
    seen->last = percent;
    ++seen->calls;
    if (!seen->error.empty()) return;
    if (seen->fd < 0) seen->fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st = {};
    if (seen->fd < 0 || ::fstat(seen->fd, &st) != 0) return;  // not made yet
    const std::uint64_t end = std::min<std::uint64_t>(st.st_size, kSize - kKept) & ~std::uint64_t{4095};
    if (end < seen->punched + kStep) return;
    if (::fallocate(seen->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(seen->punched),
                    static_cast<off_t>(end - seen->punched)) != 0) {
      seen->error = std::strerror(errno);
      return;
    }
    seen->punched = end;
  };
  korvane::testing::EndsWithinOrExit(
      [seen, punch] {
        seen->result = HttpDownloadFile(u"http://download.korvane.mirovex.com/files/big.7z", u"D:\\big.7z", punch);
      },
      std::chrono::minutes(10), "the 4 GiB download never ended");
  if (seen->fd >= 0) ::close(seen->fd);
  EXPECT_TRUE(seen->result.ok);
  EXPECT_EQ(seen->result.status, 200);
  EXPECT_EQ(seen->result.error, 0);
  EXPECT_EQ(seen->last, 100.0);
  EXPECT_GT(seen->calls, 2u);
  EXPECT_EQ(seen->error, "");
  EXPECT_GE(seen->punched, kSize - kKept - kStep);
  // Every byte was written, and the end, past 4 GiB, holds the reply's own (byte i is i % 251).
  struct stat st = {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), kSize);
  std::ifstream in(target, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(kSize - kKept));
  std::string tail(kKept, '\0');
  in.read(tail.data(), static_cast<std::streamsize>(kKept));
  ASSERT_EQ(static_cast<std::uint64_t>(in.gcount()), kKept);
  std::string expected;
  for (std::uint64_t i = kSize - kKept; i < kSize; ++i) expected.push_back(static_cast<char>(i % 251));
  EXPECT_TRUE(tail == expected) << "the bytes past 4 GiB are not the reply's";
}

}  // namespace
