// The WinHTTP stand-in against the local update service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/text.h"
#include "platform/winhttp.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/update_service.h"

namespace {

using korvane::testing::ClosedPort;
using korvane::testing::GeneratedBytes;
using korvane::testing::UpdateService;
using nlohmann::json;
using win::DWORD;

// Owns one HINTERNET and closes it with WinHttpCloseHandle when destroyed, unless h is nullptr.
// Copying is deleted. Setting h to nullptr hands the handle to someone else, as Perform does for
// keep_request.
struct Handle {
  win::HINTERNET h = nullptr;
  Handle() = default;
  explicit Handle(win::HINTERNET handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h != nullptr) win::WinHttpCloseHandle(h);
  }
};

// What one exchange did, step by step; a failed step ends it.
struct Exchange {
  // Last error of the step that failed, or 0. Perform returns at a failing send, write or receive,
  // and stops reading at a failing read, so at most one of these four fields is non-zero.
  DWORD send = 0;
  DWORD write = 0;
  DWORD receive = 0;
  DWORD read = 0;
  // Status code as text, or '<n>' when the query failed with error n. It stays empty when the
  // exchange ended before a response arrived.
  std::u16string status;
  std::string raw_headers;
  std::string body;
  // Largest count WinHttpQueryDataAvailable reported, used to check that a large body arrives in
  // bounded pieces.
  std::size_t max_available = 0;
};

// Inputs for one Perform call. The defaults make a secure GET of / to the update host with port 0.
struct Call {
  std::u16string verb = u"GET";
  std::u16string host = u"update.korvane.mirovex.com";
  win::INTERNET_PORT port = 0;
  std::u16string path = u"/";
  bool secure = true;
  std::u16string headers;        // added with WinHttpAddRequestHeaders
  std::string body;              // written with WinHttpWriteData
  DWORD total_length = 0;        // given to WinHttpSendRequest
  // Data handed to WinHttpSendRequest itself rather than written afterwards; nullptr sends none.
  const std::string* optional = nullptr;
  // Receive time-out in milliseconds, the last argument of WinHttpSetTimeouts.
  int receive_timeout_ms = 30000;
  // When set, applied to the request with WINHTTP_OPTION_PROXY before the send.
  const win::WINHTTP_PROXY_INFO* proxy = nullptr;
};

// A two-call header query. The first call, with no buffer, must fail with
// ERROR_INSUFFICIENT_BUFFER and report the size in bytes. Any other outcome, such as a missing
// header, returns the last error as '<n>' so tests can compare it. The second call fills size/2
// units, and the text is trimmed to the size that call reports.
std::u16string QueryText(win::HINTERNET request, DWORD level, const char16_t* name = nullptr) {
  DWORD size = 0;
  if (win::WinHttpQueryHeaders(request, level, name, nullptr, &size, nullptr) ||
      win::GetLastError() != win::ERROR_INSUFFICIENT_BUFFER) {
    return u"<" + platform::Utf8ToUtf16(std::to_string(win::GetLastError())) + u">";
  }
  std::u16string text(size / sizeof(char16_t), u'\0');
  if (!win::WinHttpQueryHeaders(request, level, name, text.data(), &size, nullptr)) return u"<?>";
  text.resize(size / sizeof(char16_t));
  return text;
}

// Runs one request through the whole sequence: open the session, set time-outs, connect, open the
// request, add headers and proxy, send, write the body, receive, query the status and raw headers,
// then read until zero bytes are available. A failing send, write or receive records its error and
// returns early, while a failing read keeps the body gathered so far. Session and connection close
// on return, and the request closes too unless keep_request takes it.
Exchange Perform(const Call& call, win::HINTERNET* keep_request = nullptr) {
  Exchange out;
  Handle session(win::WinHttpOpen(u"agent/1", win::WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr,
                                  nullptr, 0));
  EXPECT_NE(session.h, nullptr);
  // Time-outs in milliseconds: resolve 0, connect 60000, send 30000, and receive from the Call.
  EXPECT_TRUE(win::WinHttpSetTimeouts(session.h, 0, 60000, 30000, call.receive_timeout_ms));
  Handle connect(win::WinHttpConnect(session.h, call.host.c_str(), call.port, 0));
  EXPECT_NE(connect.h, nullptr);
  // No version, referrer or accept types are passed, which matches the later check that the
  // service sees only Host and User-Agent.
  Handle request(win::WinHttpOpenRequest(connect.h, call.verb.c_str(), call.path.c_str(), nullptr,
                                         nullptr, nullptr,
                                         call.secure ? win::WINHTTP_FLAG_SECURE : 0));
  EXPECT_NE(request.h, nullptr);
  if (!call.headers.empty()) {
    // A length of -1 marks the header text as NUL-terminated.
    EXPECT_TRUE(win::WinHttpAddRequestHeaders(request.h, call.headers.c_str(),
                                              static_cast<DWORD>(-1),
                                              win::WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON));
  }
  if (call.proxy != nullptr) {
    EXPECT_TRUE(win::WinHttpSetOption(request.h, win::WINHTTP_OPTION_PROXY, call.proxy,
                                      sizeof(*call.proxy)));
  }
  // Optional data goes out with the send call itself. total_length may be larger, and the
  // remainder then comes through WinHttpWriteData.
  const void* optional = call.optional ? call.optional->data() : nullptr;
  DWORD optional_length = call.optional ? static_cast<DWORD>(call.optional->size()) : 0;
  if (!win::WinHttpSendRequest(request.h, nullptr, 0, optional, optional_length,
                               call.total_length, 0)) {
    out.send = win::GetLastError();
    return out;
  }
  // The body in two pieces, as a caller streaming it would.
  for (std::size_t at = 0; at < call.body.size();) {
    // Writes at most three bytes per call, so a 7-byte body goes as 3, 3 and 1. Each call must
    // report all of its bytes as written.
    std::size_t n = std::min<std::size_t>(3, call.body.size() - at);
    DWORD written = 0;
    if (!win::WinHttpWriteData(request.h, call.body.data() + at, static_cast<DWORD>(n), &written)) {
      out.write = win::GetLastError();
      return out;
    }
    EXPECT_EQ(written, n);
    at += n;
  }
  if (!win::WinHttpReceiveResponse(request.h, nullptr)) {
    out.receive = win::GetLastError();
    return out;
  }
  out.status = QueryText(request.h, win::WINHTTP_QUERY_STATUS_CODE);
  out.raw_headers = platform::Utf16ToUtf8(QueryText(request.h, win::WINHTTP_QUERY_RAW_HEADERS_CRLF));
  for (;;) {
    DWORD available = 0;
    if (!win::WinHttpQueryDataAvailable(request.h, &available)) {
      out.read = win::GetLastError();
      break;
    }
    out.max_available = std::max<std::size_t>(out.max_available, available);
    if (available == 0) break;
    // The buffer is sized to the available count, and only the got bytes actually read are
    // appended.
    std::string chunk(available, '\0');
    DWORD got = 0;
    if (!win::WinHttpReadData(request.h, chunk.data(), available, &got)) {
      out.read = win::GetLastError();
      break;
    }
    out.body.append(chunk, 0, got);
  }
  // Hands the request handle to the caller, who must close it. Clearing request.h stops the Handle
  // destructor from closing it on return.
  if (keep_request != nullptr) {
    *keep_request = request.h;
    request.h = nullptr;
  }
  return out;
}

using WinHttpTest = korvane::testing::UpdateServiceTest;

// The request is kept open after the body is read, so single headers can still be queried. A
// header the response lacks comes back as its error in angle brackets. Content-Length queried with
// WINHTTP_QUERY_FLAG_NUMBER fills a DWORD: 8 for 'hi there'.
TEST_F(WinHttpTest, GetOverHttpsThroughTheHostsMap) {
  service_.SetRoute("GET", "/hello?x=1",
                    {{"body", "hi there"}, {"headers", {{"Content-Type", "text/plain; charset=GBK"}}}});
  Call call;
  call.path = u"/hello?x=1";
  win::HINTERNET raw_request = nullptr;
  Exchange ex = Perform(call, &raw_request);
  Handle request(raw_request);
  EXPECT_EQ(ex.send, 0u);
  EXPECT_EQ(ex.receive, 0u);
  EXPECT_EQ(ex.read, 0u);
  EXPECT_EQ(ex.status, u"200");
  // rfind at position 0 checks that the raw headers begin with the status line, and the check
  // after it that they end with CRLF CRLF.
  EXPECT_EQ(ex.raw_headers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << ex.raw_headers;
  EXPECT_NE(ex.raw_headers.find("\r\nContent-Type: text/plain; charset=GBK\r\n"), std::string::npos);
  EXPECT_EQ(ex.raw_headers.substr(ex.raw_headers.size() - 4), "\r\n\r\n");
  EXPECT_EQ(ex.body, "hi there");

  EXPECT_EQ(QueryText(request.h, win::WINHTTP_QUERY_CONTENT_TYPE), u"text/plain; charset=GBK");
  EXPECT_EQ(QueryText(request.h, win::WINHTTP_QUERY_STATUS_TEXT), u"OK");
  EXPECT_EQ(QueryText(request.h, win::WINHTTP_QUERY_CUSTOM, u"X-Missing"), u"<12150>");
  DWORD length = 0, size = sizeof(length);
  ASSERT_TRUE(win::WinHttpQueryHeaders(
      request.h, win::WINHTTP_QUERY_CONTENT_LENGTH | win::WINHTTP_QUERY_FLAG_NUMBER, nullptr,
      &length, &size, nullptr));
  EXPECT_EQ(length, 8u);

  // The service logs each request it received; exactly one here, with scheme https because the
  // default Call is secure.
  auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/hello?x=1");
  EXPECT_EQ(requests[0]["scheme"], "https");
  // No Accept, Expect or other header of the client's own.
  EXPECT_EQ(UpdateService::HeaderNames(requests[0]), (std::vector<std::string>{"Host", "User-Agent"}));
  EXPECT_EQ(UpdateService::Header(requests[0], "Host"), UpdateService::kReleaseHost);
  EXPECT_EQ(UpdateService::Header(requests[0], "User-Agent"), "agent/1");
}

// Content-Length comes from an added header if there is one, else from the total length passed to
// WinHttpSendRequest; with neither, 'Content-Length: 0' is sent. With total 3 and the optional
// 'abc', the whole body goes out with the send.
TEST_F(WinHttpTest, PostBodyLengthFromTheHeaderOrTheTotal) {
  service_.SetRoute("POST", "/v3/pcqzv_client_update", {{"status", 201}, {"body", "ok"}});
  const std::string optional = "abc";
  struct Case {
    const char* name;
    std::u16string headers;
    std::string body;
    DWORD total;
    const std::string* optional;
    std::string sent_length;
    std::string sent_body;
  };
  const Case cases[] = {
      {"Content-Length header, body written after", u"Content-Length: 7\r\nContent-Type: \r\n",
       "{\"a\":1}", 0, nullptr, "7", "{\"a\":1}"},
      {"total length and optional data", u"", "", 3, &optional, "3", "abc"},
      {"total length, body written after", u"", "{}", 2, nullptr, "2", "{}"},
      {"nothing at all", u"", "", 0, nullptr, "0", ""},
  };
  // Requests pile up in the service log across cases, so seen indexes the request each case sent.
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call call;
    call.verb = u"POST";
    call.path = u"/v3/pcqzv_client_update";
    call.headers = c.headers;
    call.body = c.body;
    call.total_length = c.total;
    call.optional = c.optional;
    Exchange ex = Perform(call);
    // Summing the four step errors checks that no step failed.
    EXPECT_EQ(ex.send + ex.write + ex.receive + ex.read, 0u);
    EXPECT_EQ(ex.status, u"201");
    EXPECT_EQ(ex.body, "ok");
    auto requests = service_.Requests();
    ASSERT_EQ(requests.size(), seen + 1);
    const json& r = requests[seen++];
    EXPECT_EQ(r["method"], "POST");
    EXPECT_EQ(UpdateService::Header(r, "Content-Length"), c.sent_length);
    EXPECT_EQ(r["body"], c.sent_body);
    // An empty value travels as an empty header, not as no header.
    EXPECT_EQ(UpdateService::Header(r, "Content-Type"),
              c.headers.empty() ? std::nullopt : std::optional<std::string>(""));
  }
}

// Each bad certificate fails WinHttpSendRequest with ERROR_WINHTTP_SECURE_FAILURE before any
// request is logged by the service. Restoring the good certificate lets the same call through.
TEST_F(WinHttpTest, BadCertificatesFailTheSendWithSecureFailure) {
  service_.SetRoute("GET", "/", {{"body", "secret"}});
  for (const char* mode : {"untrusted", "expired", "wrong_host"}) {
    SCOPED_TRACE(mode);
    service_.SetCert(mode);
    Exchange ex = Perform(Call{});
    EXPECT_EQ(ex.send, win::ERROR_WINHTTP_SECURE_FAILURE);
    EXPECT_EQ(ex.body, "");
  }
  EXPECT_TRUE(service_.Requests().empty());
  service_.SetCert("good");
  EXPECT_EQ(Perform(Call{}).body, "secret");
}

TEST_F(WinHttpTest, UnreachableAndUnknownHosts) {
  // closed.example is mapped to a local port with no listener, so the connect fails with
  // ERROR_WINHTTP_CANNOT_CONNECT.
  Describe({{"hosts", {{"closed.example:443", "127.0.0.1:" + std::to_string(ClosedPort())}}}});
  Call closed;
  closed.host = u"closed.example";
  EXPECT_EQ(Perform(closed).send, win::ERROR_WINHTTP_CANNOT_CONNECT);
  // The reserved .invalid domain never resolves.
  Call unknown;
  unknown.host = u"nothing-here.invalid";
  EXPECT_EQ(Perform(unknown).send, win::ERROR_WINHTTP_NAME_NOT_RESOLVED);
}

// Each fault maps to one step. A close with no reply fails receive. A body cut after 5 of 100
// bytes keeps those 5 and fails the read with ERROR_WINHTTP_CONNECTION_ERROR. A body without
// Content-Length is read until close, and a 500 still counts as a complete exchange. A 5000 ms
// delay against a 300 ms receive time-out fails receive with ERROR_WINHTTP_TIMEOUT.
TEST_F(WinHttpTest, ServerFaultsGiveWinHttpErrors) {
  struct Case {
    const char* name;
    json reply;
    int receive_timeout_ms;
    DWORD receive;
    DWORD read;
    std::u16string status;
    std::string body;
  };
  const Case cases[] = {
      {"closed without a reply", {{"close", true}}, 30000,
       win::ERROR_WINHTTP_INVALID_SERVER_RESPONSE, 0, u"", ""},
      {"body cut short", {{"body", std::string(100, 'x')}, {"cut_after", 5}}, 30000, 0,
       win::ERROR_WINHTTP_CONNECTION_ERROR, u"200", "xxxxx"},
      {"no Content-Length", {{"body", "until close"}, {"no_content_length", true}}, 30000, 0, 0,
       u"200", "until close"},
      {"error status with a body", {{"status", 500}, {"body", "boom"}}, 30000, 0, 0, u"500",
       "boom"},
      {"answer later than the receive time-out", {{"delay_ms", 5000}, {"body", "late"}}, 300,
       win::ERROR_WINHTTP_TIMEOUT, 0, u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.SetRoute("GET", "/fault", c.reply);
    Call call;
    call.path = u"/fault";
    call.receive_timeout_ms = c.receive_timeout_ms;
    Exchange ex = Perform(call);
    EXPECT_EQ(ex.send, 0u);
    EXPECT_EQ(ex.receive, c.receive);
    EXPECT_EQ(ex.read, c.read);
    EXPECT_EQ(ex.status, c.status);
    EXPECT_EQ(ex.body, c.body);
  }
}

// A body of 32 << 20 bytes must arrive whole and equal to GeneratedBytes. No single
// WinHttpQueryDataAvailable may report more than 1 MiB plus 64 KiB.
TEST_F(WinHttpTest, LargeBodyWaitsInBoundedPieces) {
  constexpr std::size_t kSize = 32u << 20;
  service_.SetRoute("GET", "/big", {{"size", kSize}});
  Call call;
  call.path = u"/big";
  Exchange ex = Perform(call);
  EXPECT_EQ(ex.read, 0u);
  ASSERT_EQ(ex.body.size(), kSize);
  EXPECT_TRUE(ex.body == GeneratedBytes(kSize));
  EXPECT_GT(ex.max_available, 0u);
  EXPECT_LE(ex.max_available, (1u << 20) + (64u << 10));
}

// A Range header for bytes 10-19 yields status 206, a Content-Range naming the full size of 1000,
// and the ten bytes at offsets 10 to 19.
TEST_F(WinHttpTest, RangeOfAFile) {
  service_.SetRoute("GET", "/file", {{"size", 1000}});
  Call call;
  call.path = u"/file";
  call.headers = u"Range: bytes=10-19\r\n";
  Exchange ex = Perform(call);
  EXPECT_EQ(ex.status, u"206");
  EXPECT_NE(ex.raw_headers.find("Content-Range: bytes 10-19/1000\r\n"), std::string::npos);
  EXPECT_EQ(ex.body, GeneratedBytes(1000).substr(10, 10));
}

// A 302 to a relative path is followed without the caller seeing it, so only the final 200 is in
// the raw headers. A 301 to an http URL fails receive with ERROR_WINHTTP_REDIRECT_FAILED. The
// service logs three requests, /old, /new and /down, so the http target is never requested.
TEST_F(WinHttpTest, RedirectsFollowedButNeverDownToHttp) {
  service_.SetRoute("GET", "/old", {{"status", 302}, {"headers", {{"Location", "/new"}}}});
  service_.SetRoute("GET", "/new", {{"body", "moved here"}});
  service_.SetRoute("GET", "/down",
                    {{"status", 301},
                     {"headers", {{"Location", "http://update.korvane.mirovex.com/new"}}}});
  Call call;
  call.path = u"/old";
  Exchange ex = Perform(call);
  EXPECT_EQ(ex.status, u"200");
  EXPECT_EQ(ex.body, "moved here");
  EXPECT_EQ(ex.raw_headers.find("302"), std::string::npos);
  call.path = u"/down";
  EXPECT_EQ(Perform(call).receive, win::ERROR_WINHTTP_REDIRECT_FAILED);
  EXPECT_EQ(service_.Requests().size(), 3u);
}

// Direct connections to the update host go to a closed port, so a body can arrive only through the
// proxy. The service logs a CONNECT to host:443 and then the tunnelled GET. A bypass pattern that
// matches the target makes the request go direct, and it fails with ERROR_WINHTTP_CANNOT_CONNECT.
TEST_F(WinHttpTest, NamedProxyTunnelsAndBypassGoesDirect) {
  std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  // Direct connections to the service fail; its name is the proxy's to resolve.
  Describe({{"hosts",
             {{"update.korvane.mirovex.com:443", closed},
              {"proxy.corp:3128", "127.0.0.1:" + std::to_string(service_.http_port())}}}});
  service_.SetRoute("GET", "/via", {{"body", "through the proxy"}});
  std::u16string list = u"proxy.corp:3128";
  std::u16string bypass = u"*.example.org";
  // Fields in order: access type, proxy list and bypass list. The strings they point into must
  // outlive the requests that use them.
  win::WINHTTP_PROXY_INFO proxy{win::WINHTTP_ACCESS_TYPE_NAMED_PROXY, list.data(), bypass.data()};
  Call call;
  call.path = u"/via";
  call.proxy = &proxy;
  Exchange ex = Perform(call);
  EXPECT_EQ(ex.send, 0u);
  EXPECT_EQ(ex.body, "through the proxy");
  auto requests = service_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "CONNECT");
  EXPECT_EQ(requests[0]["path"], "update.korvane.mirovex.com:443");
  EXPECT_EQ(requests[1]["path"], "/via");

  std::u16string all = u"*.mirovex.com";
  win::WINHTTP_PROXY_INFO bypassed{win::WINHTTP_ACCESS_TYPE_NAMED_PROXY, list.data(), all.data()};
  call.proxy = &bypassed;
  EXPECT_EQ(Perform(call).send, win::ERROR_WINHTTP_CANNOT_CONNECT);
}

// Copies of the current user's proxy settings, with '<null>' for each string the call left null.
struct IeConfig {
  bool auto_detect;
  std::u16string script, proxy, bypass;
};

// Each string returned is copied and then released with GlobalFree, which the caller of this call
// must do.
IeConfig ReadIeConfig() {
  win::WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config;
  EXPECT_TRUE(win::WinHttpGetIEProxyConfigForCurrentUser(&config));
  auto take = [](char16_t* s) {
    std::u16string out = s == nullptr ? u"<null>" : std::u16string(s);
    win::GlobalFree(s);
    return out;
  };
  return {config.fAutoDetect != 0, take(config.lpszAutoConfigUrl), take(config.lpszProxy),
          take(config.lpszProxyBypass)};
}

// With no proxy key the description still decides, and the environment is ignored: every string is
// null. A proxy key is reported as written. After rewriting the machine JSON from the service, the
// environment applies: http_proxy becomes 'http=env-proxy:8080' and no_proxy '.corp' becomes
// '*.corp'. A socks5h https_proxy is left out of the proxy string.
TEST_F(WinHttpTest, UserProxySettingsFromTheMachineElseTheEnvironment) {
  ::setenv("http_proxy", "http://env-proxy:8080", 1);
  ::setenv("no_proxy", ".corp", 1);
  // The machine's settings win, even when empty.
  IeConfig none = ReadIeConfig();
  EXPECT_FALSE(none.auto_detect);
  EXPECT_EQ(none.script, u"<null>");
  EXPECT_EQ(none.proxy, u"<null>");
  EXPECT_EQ(none.bypass, u"<null>");

  Describe({{"proxy",
             {{"auto_detect", true},
              {"auto_config_url", "http://wpad.corp/proxy.pac"},
              {"server", "p:1"},
              {"bypass", "<local>"}}}});
  IeConfig machine = ReadIeConfig();
  EXPECT_TRUE(machine.auto_detect);
  EXPECT_EQ(machine.script, u"http://wpad.corp/proxy.pac");
  EXPECT_EQ(machine.proxy, u"p:1");
  EXPECT_EQ(machine.bypass, u"<local>");

  WriteMachine(service_.MachineJson().dump());
  IeConfig env = ReadIeConfig();
  EXPECT_EQ(env.proxy, u"http=env-proxy:8080");
  EXPECT_EQ(env.bypass, u"*.corp");
  // A SOCKS proxy at a socket's path is not what WinHTTP takes: https requests go direct.
  ::setenv("https_proxy", "socks5h://localhost/run/root-only/x.sock", 1);
  EXPECT_EQ(ReadIeConfig().proxy, u"http=env-proxy:8080");
  ::unsetenv("https_proxy");
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
}

// The script is fetched from the local service and evaluated. A script that always returns the
// same PROXY list gives a named proxy holding its first entry, and one returning DIRECT gives no
// proxy. A script that branches on its arguments fails with ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT. A
// 404 fails with ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, and auto-detection alone fails with
// ERROR_WINHTTP_AUTODETECTION_FAILED.
TEST_F(WinHttpTest, ProxyForUrlFromAConfigurationScript) {
  struct Case {
    const char* name;
    json reply;
    DWORD flags;
    DWORD code;
    DWORD access;
    std::u16string proxy;
  };
  const DWORD kBoth = win::WINHTTP_AUTOPROXY_AUTO_DETECT | win::WINHTTP_AUTOPROXY_CONFIG_URL;
  const Case cases[] = {
      {"constant proxy",
       {{"body", "function FindProxyForURL(url, host) { return \"PROXY 10.0.0.1:3128; DIRECT\"; }"}},
       kBoth, 0, win::WINHTTP_ACCESS_TYPE_NAMED_PROXY, u"10.0.0.1:3128"},
      {"direct", {{"body", "function FindProxyForURL(url, host) { return \"DIRECT\"; }"}}, kBoth,
       0, win::WINHTTP_ACCESS_TYPE_NO_PROXY, u"<null>"},
      {"a script that decides",
       {{"body", "function FindProxyForURL(u, h) { if (h) return \"DIRECT\"; return \"PROXY a:1\"; }"}},
       kBoth, win::ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT, 0, u"<null>"},
      {"no script there", {{"status", 404}, {"body", "none"}}, kBoth,
       win::ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT, 0, u"<null>"},
      {"auto-detection alone", {{"body", ""}}, win::WINHTTP_AUTOPROXY_AUTO_DETECT,
       win::ERROR_WINHTTP_AUTODETECTION_FAILED, 0, u"<null>"},
  };
  // One session serves every case; the script route is replaced before each.
  Handle session(win::WinHttpOpen(u"a", win::WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0));
  std::u16string script_url = u"http://download.korvane.mirovex.com/proxy.pac";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.SetRoute("GET", "/proxy.pac", c.reply);
    win::WINHTTP_AUTOPROXY_OPTIONS options;
    options.dwFlags = c.flags;
    options.dwAutoDetectFlags = win::WINHTTP_AUTO_DETECT_TYPE_DHCP;
    options.lpszAutoConfigUrl = script_url.c_str();
    options.fAutoLogonIfChallenged = win::TRUE;
    win::WINHTTP_PROXY_INFO info;
    // The last error is cleared, so a success compares as 0 and a failure code belongs to this
    // call.
    win::SetLastError(0);
    win::BOOL ok = win::WinHttpGetProxyForUrl(session.h, u"https://update.korvane.mirovex.com/x",
                                         &options, &info);
    EXPECT_EQ(ok ? 0u : win::GetLastError(), c.code);
    EXPECT_EQ(info.dwAccessType, c.access);
    EXPECT_EQ(info.lpszProxy == nullptr ? u"<null>" : std::u16string(info.lpszProxy), c.proxy);
    // The proxy and bypass strings are freed with GlobalFree after each case.
    win::GlobalFree(info.lpszProxy);
    win::GlobalFree(info.lpszProxyBypass);
  }
}

}  // namespace
