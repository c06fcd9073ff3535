// HttpClient against the local update service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "installer/http_client.h"
#include "platform/winhttp.h"
#include "tests/support/ends_within.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/planted_file.h"
#include "tests/support/small_disk.h"
#include "tests/support/update_service.h"

namespace {

using korvane::testing::ClosedPort;
using korvane::testing::UpdateService;
using nlohmann::json;

// The service routes by path, so kPath must stay equal to kUrl's path.
const std::u16string kUrl = u"https://update.korvane.mirovex.com/v3/pcqzv_client_update";
const char* kPath = "/v3/pcqzv_client_update";

// Standard base64 with '=' padding. It hands raw reply bytes to the service as body_b64, so NUL
// and non-UTF-8 bytes survive the JSON route. Each 3 bytes become 4 characters, and a tail of 1 or
// 2 bytes gives 2 or 3 characters plus padding: "ab" becomes YWI=.
std::string Base64(std::string_view bytes) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // i + 2 < size takes only whole triples; the branches below handle a tail of one or two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += {kChars[v >> 18], kChars[(v >> 12) & 63], kChars[(v >> 6) & 63], kChars[v & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kChars[v >> 18], kChars[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {kChars[v >> 18], kChars[(v >> 12) & 63], kChars[(v >> 6) & 63], '='};
  }
  return out;
}

class HttpClientTest : public korvane::testing::UpdateServiceTest {
 protected:
  // Writes `path` until its disk has no room left.
  static void FillDisk(const std::string& path) {
    // Truncating and then writing 64 KiB blocks until write no longer returns a positive count.
    // errno is saved before close, which may change it. It must be ENOSPC, so that any other write
    // failure is not taken for a full disk.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(64 << 10, 'f');
    ssize_t n = 0;
    do {
      n = ::write(fd, block.data(), block.size());
    } while (n > 0);
    const int error = errno;
    ::close(fd);
    ASSERT_EQ(error, ENOSPC) << std::strerror(error);
  }

  // Direct connections to the release host fail; `proxy` settings are the way round.
  void OnlyThroughProxy(const json& proxy) {
    // The release host is sent to a port with nothing listening, so a direct send fails and only
    // the proxy settings can reach the service.
    Describe({{"hosts", {{"update.korvane.mirovex.com:443", "127.0.0.1:" + std::to_string(ClosedPort())}}},
              {"proxy", proxy}});
  }

  // The service's plain HTTP port also acts as the proxy.
  std::string ProxyAddress() const { return "127.0.0.1:" + std::to_string(service_.http_port()); }
};

TEST_F(HttpClientTest, VerbsAndUrlsBeforeAnyNetworkActivity) {
  service_.SetRoute("GET", kPath, {{"body", "got"}});
  service_.SetRoute("POST", kPath, {{"body", "posted"}});
  struct Case {
    std::u16string url;
    std::u16string verb;
    bool sent;
    std::uint32_t error;
    const char* logged_method;  // nullptr: nothing reaches the service
  };
  // Verbs match without regard to case and go out upper-case. PUT fails with error 87, an empty
  // URL with error 3, and an ftp URL with no error. None of these three reaches the service.
  const Case cases[] = {
      {kUrl, u"get", true, 0, "GET"},
      {kUrl, u"Post", true, 0, "POST"},
      {kUrl, u"PUT", false, 87, nullptr},
      {u"", u"GET", false, 3, nullptr},
      {u"ftp://update.korvane.mirovex.com/x", u"GET", false, 0, nullptr},
  };
  // The service log accumulates across cases, so this counts the requests expected so far.
  std::size_t logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb.begin(), c.verb.end()) + " " + std::string(c.url.begin(), c.url.end()));
    HttpClient client(c.url, nullptr);
    EXPECT_EQ(client.Send(c.verb), c.sent);
    EXPECT_EQ(client.LastError(), c.error);
    auto requests = service_.Requests();
    if (c.logged_method != nullptr) {
      ASSERT_EQ(requests.size(), ++logged);
      EXPECT_EQ(requests.back()["method"], c.logged_method);
      EXPECT_EQ(client.StatusCode(), u"200");
    } else {
      EXPECT_EQ(requests.size(), logged);
    }
  }
}

TEST_F(HttpClientTest, RepliesDecodedByTheirCharset) {
  struct Case {
    const char* name;
    std::string content_type;
    std::string bytes;
    std::u16string text;
  };
  // The charset comes from Content-Type. With none, UTF-8 is used. The name is matched in any case
  // and may be quoted. The decoded text stops at the first NUL byte.
  const Case cases[] = {
      {"no charset: UTF-8", "application/json", "{\"v\":\"\xE4\xB8\xAD\xE6\x96\x87\"}", u"{\"v\":\"中文\"}"},
      {"UTF-8 in capitals", "text/plain; charset=UTF-8", "\xE4\xB8\xAD", u"中"},
      {"GBK through the ANSI code page", "text/plain; charset=GBK", "\xD6\xD0\xCE\xC4", u"中文"},
      {"quoted charset", "text/plain; charset=\"gbk\"", "\xD6\xD0", u"中"},
      {"text ends at a NUL", "text/plain", std::string("ab\0cd", 5), u"ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The body is sent base64-encoded so the service returns these exact bytes.
    service_.SetRoute("POST", kPath,
                      {{"headers", {{"Content-Type", c.content_type}}}, {"body_b64", Base64(c.bytes)}});
    HttpClient client(kUrl, nullptr);
    ASSERT_TRUE(client.Send(u"POST"));
    EXPECT_EQ(client.ResponseText(), c.text);
  }
}

TEST_F(HttpClientTest, ProgressOnlyWhenTheLengthIsAnnounced) {
  struct Case {
    const char* name;
    json reply;
    bool reports;
  };
  // Progress is reported only when Content-Length is announced. It then starts at 0, ends at 100
  // and never goes down; without the length the callback is never called.
  const Case cases[] = {
      {"with Content-Length", {{"size", 200000}}, true},
      {"without Content-Length", {{"size", 200000}, {"no_content_length", true}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.SetRoute("GET", "/files/a.7z", c.reply);
    std::vector<double> seen;
    HttpClient client(u"https://download.korvane.mirovex.com/files/a.7z",
                      [&](double percent) { seen.push_back(percent); });
    ASSERT_TRUE(client.Send(u"GET"));
    EXPECT_EQ(client.LastError(), 0u);
    if (!c.reports) {
      EXPECT_TRUE(seen.empty());
      continue;
    }
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 100.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  }
}

TEST_F(HttpClientTest, IncompletePageIsFetchedThreeTimesThenFails) {
  // A GET that returns a page begun as HTML but cut off is fetched three times and then fails with
  // error 13.
  service_.SetRoute("GET", "/page", {{"body", "<HTML><body>cut off"}});
  HttpClient client(u"https://update.korvane.mirovex.com/page", nullptr);
  EXPECT_FALSE(client.Send(u"GET"));
  EXPECT_EQ(client.LastError(), 13u);
  EXPECT_EQ(service_.Requests().size(), 3u);

  // A POST takes the same page as it is.
  service_.SetRoute("POST", "/page", {{"body", "<HTML><body>cut off"}});
  HttpClient post(u"https://update.korvane.mirovex.com/page", nullptr);
  EXPECT_TRUE(post.Send(u"POST"));
  EXPECT_EQ(post.LastError(), 0u);
  EXPECT_EQ(post.ResponseText(), u"<HTML><body>cut off");
}

// An earlier attempt's failure must not make a reply that did arrive look failed, and the
// retried request must carry the same headers, not merged duplicates.
TEST_F(HttpClientTest, LaterAttemptSucceedsWithItsOwnErrorAndTheSameHeaders) {
  struct Case {
    const char* name;
    std::u16string verb;
    json replies;
    std::u16string text;
  };
  // The first reply drops the connection or cuts the page, and the second is whole. The send
  // succeeds with LastError 0, and two requests are logged.
  const Case cases[] = {
      {"receive failed once", u"POST", json::array({{{"close", true}}, {{"body", "fine"}}}), u"fine"},
      {"incomplete page once", u"GET",
       json::array({{{"body", "<html>cut"}}, {{"body", "<html>whole</html>"}}}), u"<html>whole</html>"},
  };
  std::size_t logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string verb(c.verb.begin(), c.verb.end());
    service_.SetRoute(verb, kPath, c.replies);
    HttpClient client(kUrl, nullptr);
    std::string body = "{}";
    // A length of 2 covers the "{}" body exactly.
    ASSERT_TRUE(client.SetBody(body.data(), 2));
    // Headers are separated by CRLF. The retry must send this same set once, not appended a second
    // time.
    client.SetHeaders(u"Content-Length: 2\r\nContent-Type: \r\nUal-Access-Businessid: pc_qzv\r\n");
    // (A GET may carry a body too; WinHTTP sends what it is given.)
    EXPECT_TRUE(client.Send(c.verb));
    EXPECT_EQ(client.LastError(), 0u);
    EXPECT_EQ(client.ResponseText(), c.text);
    auto requests = service_.Requests();
    ASSERT_EQ(requests.size(), logged + 2);
    // Both attempts must carry identical header sets.
    EXPECT_EQ(requests[logged]["headers"], requests[logged + 1]["headers"]);
    EXPECT_EQ(UpdateService::Header(requests[logged + 1], "Ual-Access-Businessid"), "pc_qzv");
    logged += 2;
  }
}

TEST_F(HttpClientTest, UnreachableHostWithoutProxyFailsWithNoError) {
  // An empty proxy object gives no way round, so the send fails without setting an error.
  OnlyThroughProxy(json::object());
  HttpClient client(kUrl, nullptr);
  EXPECT_FALSE(client.Send(u"POST"));
  EXPECT_EQ(client.LastError(), 0u);
}

TEST_F(HttpClientTest, UntrustedCertificateIsRefused) {
  service_.SetRoute("POST", kPath, {{"body", "should not be read"}});
  for (const char* mode : {"untrusted", "expired", "wrong_host"}) {
    SCOPED_TRACE(mode);
    service_.SetCert(mode);
    HttpClient client(kUrl, nullptr);
    EXPECT_FALSE(client.Send(u"POST"));
    // Failed sends leave no error of their own.
    EXPECT_EQ(client.LastError(), 0u);
    EXPECT_EQ(client.ResponseText(), u"");
    EXPECT_EQ(client.StatusCode(), u"");
  }
  EXPECT_TRUE(service_.Requests().empty());
}

TEST_F(HttpClientTest, FailedSendFallsBackToTheUserProxy) {
  service_.SetRoute("POST", kPath, {{"body", "via proxy"}});
  struct Case {
    const char* name;
    json proxy;
    json script;  // reply of GET /proxy.pac
    bool sent;
    std::uint32_t error;
    std::vector<std::string> logged;  // "METHOD path" in order
  };
  std::string pac_url = "http://download.korvane.mirovex.com/proxy.pac";
  // A named proxy is used only from the second attempt, after the direct one fails, so just one
  // CONNECT is logged. A PAC script is fetched and used at once. A script that cannot be evaluated
  // is fetched on each of three attempts and ends with ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT.
  const Case cases[] = {
      {"named proxy, used from the second attempt", {{"server", ProxyAddress()}}, nullptr, true, 0,
       {"CONNECT update.korvane.mirovex.com:443", "POST /v3/pcqzv_client_update"}},
      {"configuration script, used at once", {{"auto_config_url", pac_url}},
       {{"body", "function FindProxyForURL(url, host) { return \"PROXY " + ProxyAddress() + "\"; }"}},
       true, 0,
       {"GET /proxy.pac", "CONNECT update.korvane.mirovex.com:443", "POST /v3/pcqzv_client_update"}},
      {"script that cannot be understood", {{"auto_config_url", pac_url}},
       {{"body", "function FindProxyForURL(url, host) { return choose(host); }"}}, false,
       win::ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT, {"GET /proxy.pac", "GET /proxy.pac", "GET /proxy.pac"}},
  };
  std::size_t logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnlyThroughProxy(c.proxy);
    if (!c.script.is_null()) service_.SetRoute("GET", "/proxy.pac", c.script);
    HttpClient client(kUrl, nullptr);
    std::string body = "{\"group\":\"cpu.amd\"}";
    client.SetBody(body.data(), static_cast<std::uint32_t>(body.size()));
    // 19 is the byte length of the body above.
    client.SetHeaders(u"Content-Length: 19\r\n");
    EXPECT_EQ(client.Send(u"POST"), c.sent);
    EXPECT_EQ(client.LastError(), c.error);
    EXPECT_EQ(client.ResponseText(), c.sent ? u"via proxy" : u"");
    auto requests = service_.Requests();
    std::vector<std::string> got;
    // Only this case's entries are collected; logged then moves to the end of the log.
    for (std::size_t i = logged; i < requests.size(); ++i) {
      got.push_back(requests[i]["method"].get<std::string>() + " " + requests[i]["path"].get<std::string>());
    }
    logged = requests.size();
    EXPECT_EQ(got, c.logged);
    if (c.sent) {
      EXPECT_EQ(requests.back()["body"], body);
    }
  }
}

// The held body is saved only into a file of the client's own: a link, a second name of
// another user's file or a pipe whose buffer is full at the name is replaced, never written
// through or waited on.
TEST_F(HttpClientTest, SaveBodyToFileReplacesWhatOthersPutAtTheName) {
  namespace fs = std::filesystem;
  using korvane::testing::Planted;
  service_.SetRoute("POST", kPath, json::array({{{"body", "payload"}}}));
  // The client and the result flag are shared pointers captured by the closure, so both live as
  // long as the save EndsWithin runs.
  auto client = std::make_shared<HttpClient>(kUrl, nullptr);
  ASSERT_TRUE(client->Send(u"POST"));
  const std::string target = HostPath(u"C:\\work\\a.bin");
  const std::string theirs = HostPath(u"C:\\Windows\\System32\\system.dll");
  // Row 0 puts a symbolic link to another file at the target, row 1 a hard link to it, and row 2 a
  // pipe with a full buffer.
  for (const int row : {0, 1, 2}) {
    // The work folder is cleared so nothing planted by the previous row remains at the name.
    fs::remove_all(HostPath(u"C:\\work"));
    std::unique_ptr<korvane::testing::PlantedFile> planted;
    if (row == 0) {
      WriteFile(theirs, "system library");
      fs::create_directories(HostPath(u"C:\\work"));
      fs::create_symlink(theirs, target);
    } else {
      const Planted kind = row == 1 ? Planted::kHardLink : Planted::kFullPipe;
      planted = std::make_unique<korvane::testing::PlantedFile>(kind, target, theirs);
      ASSERT_TRUE(planted->ok()) << planted->error();
    }
    SCOPED_TRACE(row == 0 ? "link" : korvane::testing::PlantedName(row == 1 ? Planted::kHardLink : Planted::kFullPipe));
    auto saved = std::make_shared<bool>(false);
    // The 60-second bound turns a save that blocks on the pipe into a failure instead of a hung
    // test.
    ASSERT_TRUE(korvane::testing::EndsWithin([client, saved] { *saved = client->SaveBodyToFile(u"C:\\work\\a.bin"); },
                                             std::chrono::seconds(60)))
        << "saving never ended";
    EXPECT_TRUE(*saved);
    // The target must now be a file of the client's own, not the planted one.
    EXPECT_TRUE(korvane::testing::IsOwnFile(target));
    EXPECT_EQ(ReadFile(target), "payload");
    if (planted) {
      EXPECT_TRUE(planted->Untouched());
    } else {
      EXPECT_EQ(ReadFile(theirs), "system library");
    }
  }
}

TEST_F(HttpClientTest, SaveBodyToFileWritesTheHeldBody) {
  // The first reply is the payload; the second, with an empty body, is for the client named empty.
  service_.SetRoute("POST", kPath, json::array({{{"body", "payload"}}, {{"body", ""}}}));
  HttpClient client(kUrl, nullptr);
  ASSERT_TRUE(client.Send(u"POST"));
  // A missing folder makes the save fail; the save that follows shows the held body is still
  // usable.
  EXPECT_FALSE(client.SaveBodyToFile(u"C:\\missing\\a.bin"));
  ASSERT_TRUE(client.SaveBodyToFile(u"C:\\a.bin"));
  EXPECT_EQ(ReadFile(HostPath(u"C:\\a.bin")), "payload");

  HttpClient empty(kUrl, nullptr);
  ASSERT_TRUE(empty.Send(u"POST"));
  // An empty body is not saved, and no file is left behind.
  EXPECT_FALSE(empty.SaveBodyToFile(u"C:\\b.bin"));
  EXPECT_FALSE(std::filesystem::exists(HostPath(u"C:\\b.bin")));
}

// The write is checked: a full disk fails the save, whether it refuses the bytes as they are
// written (a body larger than the stream's buffer) or only when the close sends them out.
TEST_F(HttpClientTest, SaveBodyToFileFailsOnAFullDisk) {
  const std::string disk = korvane::testing::SmallDiskFolder();
  // Without a small disk folder, the test hands itself to RerunOnSmallDisk and ends here.
  if (disk.empty()) return korvane::testing::RerunOnSmallDisk(1u << 20);
  // D: is mapped to the small disk folder, so saves to D: land there.
  Describe({{"drives", {{"D", {{"path", disk}}}}}});
  const std::string filler = disk + "/filler";
  struct Row {
    const char* name;
    json reply;
    std::string body;
  };
  // 7 bytes stay in the stream until the close, while 256 KiB overruns its buffer during the
  // writes.
  const Row rows[] = {
      {"a body the stream holds until the close", {{"body", "payload"}}, "payload"},
      {"a body larger than the stream's buffer", {{"size", 256 << 10}}, korvane::testing::GeneratedBytes(256 << 10)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    service_.SetRoute("POST", kPath, row.reply);
    HttpClient client(kUrl, nullptr);
    ASSERT_TRUE(client.Send(u"POST"));
    // The previous save is removed before filling, so the filler takes all the room that is left.
    std::filesystem::remove(disk + "/a.bin");
    // FillDisk's assertions return only from FillDisk, so this wrapper stops the test if the disk
    // could not be filled.
    ASSERT_NO_FATAL_FAILURE(FillDisk(filler));
    EXPECT_FALSE(client.SaveBodyToFile(u"D:\\a.bin"));
    // With room again the same save succeeds: it was the disk that refused the bytes.
    std::filesystem::remove(filler);
    EXPECT_TRUE(client.SaveBodyToFile(u"D:\\a.bin"));
    EXPECT_TRUE(ReadFile(disk + "/a.bin") == row.body);
  }
}

}  // namespace
