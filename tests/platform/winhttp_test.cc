// The WinHTTP stand-in's pure rules and its handle checks; no network.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/internal/winhttp_rules.h"
#include "platform/winhttp.h"

namespace {

using platform::internal::HeaderList;

TEST(WinHttpCrackUrl, SplitsHttpAndHttpsUrls) {
  struct Case {
    std::u16string url;
    int scheme;
    std::u16string host;
    win::INTERNET_PORT port;
    std::u16string path;  // extra info not asked for: the query stays here
  };
  const Case cases[] = {
      {u"https://update.example.com/v3/x", win::INTERNET_SCHEME_HTTPS, u"update.example.com", 443,
       u"/v3/x"},
      {u"HTTP://Host:8080/a/b?c=1#f", win::INTERNET_SCHEME_HTTP, u"Host", 8080, u"/a/b?c=1#f"},
      {u"http://h", win::INTERNET_SCHEME_HTTP, u"h", 80, u""},
      {u"https://user:pw@h:1/p", win::INTERNET_SCHEME_HTTPS, u"h", 1, u"/p"},
      {u"http://[::1]:81/p", win::INTERNET_SCHEME_HTTP, u"[::1]", 81, u"/p"},
      {u"http://h?q", win::INTERNET_SCHEME_HTTP, u"h", 80, u"?q"},
  };
  for (const Case& c : cases) {
    // Each UTF-16 unit is narrowed to char, which reads correctly only because every URL here is
    // ASCII; failures are then labelled with the case's URL.
    SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
    char16_t host[260], path[1300];
    win::URL_COMPONENTS parts;
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = 260;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 1300;
    // ASSERT ends the test on failure, so the checks below never read host and path buffers that
    // the call did not fill.
    ASSERT_EQ(win::WinHttpCrackUrl(c.url.c_str(), 0, 0, &parts), win::TRUE);
    EXPECT_EQ(parts.nScheme, c.scheme);
    EXPECT_EQ(std::u16string(host), c.host);
    // The returned length is the host's length alone: "update.example.com" gives 18.
    EXPECT_EQ(parts.dwHostNameLength, c.host.size());
    EXPECT_EQ(parts.nPort, c.port);
    EXPECT_EQ(std::u16string(path), c.path);
  }
}

// Every input must return FALSE and set a specific last error. A non-http scheme gets
// UNRECOGNIZED_SCHEME. A missing scheme, an empty host, port 0, a port above 65535, a port with a
// letter in it and the empty string all get INVALID_URL.
TEST(WinHttpCrackUrl, RefusesWhatIsNotAnHttpUrl) {
  struct Case {
    std::u16string url;
    win::DWORD code;
  };
  const Case cases[] = {
      {u"ftp://h/x", win::ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
      {u"update.example.com/x", win::ERROR_WINHTTP_INVALID_URL},
      {u"http:///x", win::ERROR_WINHTTP_INVALID_URL},
      {u"http://h:0/x", win::ERROR_WINHTTP_INVALID_URL},
      {u"http://h:65536/x", win::ERROR_WINHTTP_INVALID_URL},
      {u"http://h:8a/x", win::ERROR_WINHTTP_INVALID_URL},
      {u"", win::ERROR_WINHTTP_INVALID_URL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
    char16_t host[260];
    win::URL_COMPONENTS parts;
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = 260;
    // The last error is cleared first so the check after the call sees the code this call set, not
    // one left over from an earlier row.
    win::SetLastError(0);
    EXPECT_EQ(win::WinHttpCrackUrl(c.url.c_str(), 0, 0, &parts), win::FALSE);
    EXPECT_EQ(win::GetLastError(), c.code);
  }
}

// The same URL is cracked three ways: into a host buffer that is too small, with null pointers and
// non-zero lengths that ask for slices of the URL itself, and with a struct whose size field was
// never set.
TEST(WinHttpCrackUrl, BuffersPointersAndExtraInfo) {
  const char16_t* url = u"https://h.example/p/q?x=1#y";
  // Too small a host buffer.
  char16_t tiny[4];
  win::URL_COMPONENTS parts;
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = tiny;
  // "h.example" has 9 characters and only 4 are offered, so the call fails with
  // ERROR_INSUFFICIENT_BUFFER rather than truncating.
  parts.dwHostNameLength = 4;
  EXPECT_EQ(win::WinHttpCrackUrl(url, 0, 0, &parts), win::FALSE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INSUFFICIENT_BUFFER);

  // Null pointers with lengths: pointers into the URL; extra info asked for separately.
  win::URL_COMPONENTS ptrs;
  ptrs.dwStructSize = sizeof(ptrs);
  // A non-zero length requests a component. The results are read as (pointer, length) slices of
  // url, so they are not null-terminated copies.
  ptrs.dwSchemeLength = 1;
  ptrs.dwHostNameLength = 1;
  ptrs.dwUrlPathLength = 1;
  ptrs.dwExtraInfoLength = 1;
  ASSERT_EQ(win::WinHttpCrackUrl(url, 0, 0, &ptrs), win::TRUE);
  EXPECT_EQ(std::u16string(ptrs.lpszScheme, ptrs.dwSchemeLength), u"https");
  EXPECT_EQ(std::u16string(ptrs.lpszHostName, ptrs.dwHostNameLength), u"h.example");
  EXPECT_EQ(std::u16string(ptrs.lpszUrlPath, ptrs.dwUrlPathLength), u"/p/q");
  // Extra info is requested here, so "?x=1#y" is split off and the path ends at "/p/q". In the
  // first test the query stayed in the path.
  EXPECT_EQ(std::u16string(ptrs.lpszExtraInfo, ptrs.dwExtraInfoLength), u"?x=1#y");

  win::URL_COMPONENTS bad;
  EXPECT_EQ(win::WinHttpCrackUrl(url, 0, 0, &bad), win::FALSE);  // dwStructSize not set
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

// Each case feeds its steps through ApplyRequestHeaders into a fresh HeaderList, checks every
// step's returned code, then compares the (name, value) pairs in list order. Names match without
// regard to case: "a" merges into "A" and the first spelling is kept. Values are trimmed, so "  pc
// " becomes "pc". COALESCE joins with ", " and COALESCE_WITH_SEMICOLON with "; ". Without a merge
// flag, ADD keeps duplicates as separate entries.
TEST(RequestHeaders, ModifiersMergeReplaceAndRefuse) {
  using win::DWORD;
  struct Step {
    std::u16string text;
    DWORD modifiers;
    DWORD code;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const DWORD kSemicolon = win::WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON;
  const DWORD kReplace = win::WINHTTP_ADDREQ_FLAG_REPLACE;
  const DWORD kAdd = win::WINHTTP_ADDREQ_FLAG_ADD;
  // REPLACE with an empty value deletes the header. REPLACE on a missing name fails with
  // HEADER_NOT_FOUND unless ADD is also set. ADD_IF_NEW fails once the name exists. A line with no
  // colon, an empty name or a space in the name fails with INVALID_HEADER and adds nothing.
  const Case cases[] = {
      {"lines with an empty value",
       {{u"Content-Length: 5\r\nContent-Type: \r\nX-Id:  pc  \r\n", kSemicolon, 0}},
       {{"Content-Length", "5"}, {"Content-Type", ""}, {"X-Id", "pc"}}},
      {"coalesce twice",
       {{u"A: 1\r\n", kSemicolon, 0}, {u"a: 2\r\n", kSemicolon, 0}},
       {{"A", "1; 2"}}},
      {"coalesce with comma",
       {{u"A: 1\r\n", 0, 0}, {u"A: 2\r\n", win::WINHTTP_ADDREQ_FLAG_COALESCE, 0}},
       {{"A", "1, 2"}}},
      {"plain add keeps both", {{u"A: 1\r\nA: 2\r\n", kAdd, 0}}, {{"A", "1"}, {"A", "2"}}},
      {"replace, and an empty value removes",
       {{u"A: 1\r\nB: 2\r\n", 0, 0}, {u"A: 3\r\n", kReplace, 0}, {u"B:\r\n", kReplace, 0}},
       {{"A", "3"}}},
      {"replace of a missing header",
       {{u"A: 1\r\n", kReplace, win::ERROR_WINHTTP_HEADER_NOT_FOUND}, {u"A: 1\r\n", kReplace | kAdd, 0}},
       {{"A", "1"}}},
      {"add if new",
       {{u"A: 1\r\n", win::WINHTTP_ADDREQ_FLAG_ADD_IF_NEW, 0},
        {u"A: 2\r\n", win::WINHTTP_ADDREQ_FLAG_ADD_IF_NEW, win::ERROR_WINHTTP_HEADER_ALREADY_EXISTS}},
       {{"A", "1"}}},
      {"malformed lines",
       {{u"no colon\r\n", 0, win::ERROR_WINHTTP_INVALID_HEADER},
        {u": v\r\n", 0, win::ERROR_WINHTTP_INVALID_HEADER},
        {u"Bad Name: v\r\n", 0, win::ERROR_WINHTTP_INVALID_HEADER}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderList headers;
    for (const Step& s : c.steps) {
      EXPECT_EQ(platform::internal::ApplyRequestHeaders(headers, s.text, s.modifiers), s.code);
    }
    std::vector<std::pair<std::string, std::string>> got;
    // Only names and values are compared, in order, so both wrong merging and wrong ordering show
    // up.
    for (const auto& h : headers) got.emplace_back(h.name, h.value);
    EXPECT_EQ(got, c.expected);
  }
}

// ParseStatusLine fills version, status and reason. Each header line added afterwards is appended
// to raw exactly as given, with CRLF. The parsed list holds trimmed values found by
// case-insensitive name, so "content-length:  12 " is found as "Content-Length" with the value
// "12".
TEST(ResponseHead, StatusLinesAndHeaderLines) {
  platform::internal::ResponseHead head;
  ASSERT_TRUE(platform::internal::ParseStatusLine("HTTP/1.1 404 Not Found", head));
  EXPECT_EQ(head.version, "HTTP/1.1");
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(head.reason, "Not Found");
  platform::internal::AddResponseHeaderLine("Content-Type: text/html; charset=GBK", head);
  platform::internal::AddResponseHeaderLine("content-length:  12 ", head);
  EXPECT_EQ(head.raw,
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=GBK\r\n"
            "content-length:  12 \r\n");
  const auto* length = platform::internal::FindHeader(head.headers, "Content-Length");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length->value, "12");

  // head is reused. A second parse overwrites status and reason, and a line with no reason leaves
  // reason empty.
  ASSERT_TRUE(platform::internal::ParseStatusLine("HTTP/1.0 200", head));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.reason, "");
  // These are refused: a status of two or four digits, a version that is not HTTP, and a line with
  // no status at all.
  for (const char* line : {"HTTP/1.1 20 OK", "HTTP/1.1 2000 OK", "ICY 200 OK", "HTTP/1.1"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(platform::internal::ParseStatusLine(line, head));
  }
}

// Spaces, double quotes and bytes above 0x7F are percent-encoded byte by byte, so one three-byte
// UTF-8 character becomes %E4%B8%AD. "/", "?", "&", "=" and an existing escape such as "%41" pass
// through unchanged, so nothing is encoded twice.
TEST(RequestTarget, EscapesOnlyWhatCannotTravelRaw) {
  EXPECT_EQ(platform::internal::EscapeRequestTarget("/a b/\xE4\xB8\xAD?x=%41&y=\"1\""),
            "/a%20b/%E4%B8%AD?x=%41&y=%221%22");
  EXPECT_EQ(platform::internal::EscapeRequestTarget("/v3/pcqzv_client_update"),
            "/v3/pcqzv_client_update");
}

// SelectProxy returns the proxy for one request as "host:port", or empty to go direct. A bare
// entry serves both schemes and gets port 80 if it has none. A "scheme=" entry applies only to its
// scheme, and https has no fallback to the http entry. A bare entry after whitespace still serves
// https. A URL written as an entry is reduced to host:port. Bypass wildcards match
// case-insensitively, "<local>" matches only dotless names, and a bypass entry written as a URL
// matches its host.
TEST(ProxyRules, SelectProxyPerSchemeAndBypass) {
  struct Case {
    std::u16string list;
    std::u16string bypass;
    bool https;
    std::string host;
    std::string expected;
  };
  const Case cases[] = {
      {u"proxy.corp:3128", u"", true, "update.example.com", "proxy.corp:3128"},
      {u"proxy.corp", u"", false, "h", "proxy.corp:80"},
      {u"http=p1:1;https=p2:2", u"", true, "h", "p2:2"},
      {u"http=p1:1;https=p2:2", u"", false, "h", "p1:1"},
      {u"http=p1:1", u"", true, "h", ""},
      {u"http=p1:1 p3:3", u"", true, "h", "p3:3"},
      {u"https=http://p2:2/", u"", true, "h", "p2:2"},
      {u"p:1", u"*.example.com;other", true, "update.EXAMPLE.com", ""},
      {u"p:1", u"*.example.com;other", true, "example.org", "p:1"},
      {u"p:1", u"<local>", true, "intranet", ""},
      {u"p:1", u"<local>", true, "a.b", "p:1"},
      {u"p:1", u"http://h:8080", true, "h", ""},
      {u"[::1]:1", u"", true, "h", "[::1]:1"},
      {u"", u"", true, "h", ""},
  };
  for (const Case& c : cases) {
    // The trace joins the list, the bypass and the host so a failing row can be told apart.
    SCOPED_TRACE(std::string(c.list.begin(), c.list.end()) + " / " +
                 std::string(c.bypass.begin(), c.bypass.end()) + " / " + c.host);
    EXPECT_EQ(platform::internal::SelectProxy(c.list, c.bypass, c.https, c.host), c.expected);
  }
}

// ProxyListsFromEnvironment turns the three environment-style values into the proxy and bypass
// lists that SelectProxy reads. Schemes, user info and trailing slashes are stripped, and each
// proxy becomes a "scheme=host:port" entry. In the exclusion list, commas become semicolons and a
// leading "." becomes "*.". SOCKS schemes and entries carrying a path are dropped without an
// error, so matching requests go direct.
TEST(ProxyRules, EnvironmentVariablesInWindowsForms) {
  struct Case {
    std::string http, https, no_proxy;
    std::u16string list, bypass;
  };
  const Case cases[] = {
      {"http://p:3128/", "", "", u"http=p:3128", u""},
      {"p:1", "https://user:pw@q:2", ".corp.example, localhost", u"http=p:1;https=q:2",
       u"*.corp.example;localhost"},
      {"", "", "*", u"", u"*"},
      // What WinHTTP would not take leaves the list: those requests go direct.
      {"socks5://127.0.0.1:1080", "socks5h://localhost/run/root-only/x.sock", "", u"", u""},
      {"http://p:1", "socks5h://localhost/run/root-only/x.sock", "", u"http=p:1", u""},
      {"http://localhost/x.sock", "https://q:2", "", u"https=q:2", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.http + " | " + c.https + " | " + c.no_proxy);
    auto lists = platform::internal::ProxyListsFromEnvironment(c.http, c.https, c.no_proxy);
    EXPECT_EQ(lists.proxy, c.list);
    EXPECT_EQ(lists.bypass, c.bypass);
  }
}

// ProxyListFromScript accepts only a FindProxyForURL that returns one string constant, in either
// quote style. PROXY entries are collected in order into a semicolon list, and DIRECT adds
// nothing, so "DIRECT" alone gives an empty list. Branches, a computed return, a SOCKS entry, a
// missing function or an empty script all fail with BAD_AUTO_PROXY_SCRIPT.
TEST(ProxyRules, ConstantAnswersOfConfigurationScripts) {
  struct Case {
    std::string script;
    win::DWORD code;
    std::u16string list;
  };
  const Case cases[] = {
      {"function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:3128; DIRECT\"; }", 0,
       u"127.0.0.1:3128"},
      {"function FindProxyForURL(u, h) {\n  return 'PROXY a:1;PROXY b:2';\n}", 0, u"a:1;b:2"},
      {"function FindProxyForURL(u, h) { return \"DIRECT\"; }", 0, u""},
      {"function FindProxyForURL(u, h) { if (isPlainHostName(h)) return \"DIRECT\"; "
       "return \"PROXY a:1\"; }",
       win::ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT, u""},
      {"function FindProxyForURL(u, h) { return pick(h); }",
       win::ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT, u""},
      {"function FindProxyForURL(u, h) { return \"SOCKS a:1\"; }",
       win::ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT, u""},
      {"return \"PROXY a:1\";", win::ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT, u""},
      {"", win::ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto list = platform::internal::ProxyListFromScript(c.script);
    EXPECT_EQ(list.code(), c.code);
    // The value is read only when ok(), because a failed result carries a code instead of a list.
    if (list.ok()) {
      EXPECT_EQ(*list, c.list);
    }
  }
}

// Related libcurl failures share one WinHTTP error. Host and proxy resolution share
// NAME_NOT_RESOLVED, certificate and handshake failures share SECURE_FAILURE, and partial, send
// and receive breaks share CONNECTION_ERROR. CURLE_OK maps to 0.
TEST(CurlCodes, MapToWinHttpErrors) {
  struct Case {
    CURLcode curl;
    win::DWORD win;
  };
  const Case cases[] = {
      {CURLE_OK, 0},
      {CURLE_COULDNT_RESOLVE_HOST, win::ERROR_WINHTTP_NAME_NOT_RESOLVED},
      {CURLE_COULDNT_RESOLVE_PROXY, win::ERROR_WINHTTP_NAME_NOT_RESOLVED},
      {CURLE_COULDNT_CONNECT, win::ERROR_WINHTTP_CANNOT_CONNECT},
      {CURLE_OPERATION_TIMEDOUT, win::ERROR_WINHTTP_TIMEOUT},
      {CURLE_PEER_FAILED_VERIFICATION, win::ERROR_WINHTTP_SECURE_FAILURE},
      {CURLE_SSL_CONNECT_ERROR, win::ERROR_WINHTTP_SECURE_FAILURE},
      {CURLE_PARTIAL_FILE, win::ERROR_WINHTTP_CONNECTION_ERROR},
      {CURLE_RECV_ERROR, win::ERROR_WINHTTP_CONNECTION_ERROR},
      {CURLE_SEND_ERROR, win::ERROR_WINHTTP_CONNECTION_ERROR},
      {CURLE_GOT_NOTHING, win::ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
      {CURLE_WEIRD_SERVER_REPLY, win::ERROR_WINHTTP_INVALID_SERVER_RESPONSE},
      {CURLE_TOO_MANY_REDIRECTS, win::ERROR_WINHTTP_REDIRECT_FAILED},
      {CURLE_OUT_OF_MEMORY, win::ERROR_NOT_ENOUGH_MEMORY},
      {CURLE_FAILED_INIT, win::ERROR_WINHTTP_INTERNAL_ERROR},
  };
  for (const Case& c : cases) {
    // curl_easy_strerror turns each code into a readable trace label.
    SCOPED_TRACE(curl_easy_strerror(c.curl));
    EXPECT_EQ(platform::internal::WinHttpErrorFromCurl(c.curl), c.win);
  }
}

// Handles are typed and carry state. A request opens only on a connection handle. Receiving or
// querying before a send fails with INCORRECT_HANDLE_STATE. An unknown option and a negative
// timeout are refused. A closed session is rejected by a second close and by connect. WinHttpOpen
// refuses a named-proxy access type with no proxy name, and it refuses an unknown flag.
TEST(WinHttpHandles, WrongOrClosedHandlesAreRefused) {
  win::HINTERNET session = win::WinHttpOpen(u"agent", win::WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                            nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  // A session is not a connection; a request cannot be opened on it.
  EXPECT_EQ(win::WinHttpOpenRequest(session, u"GET", u"/", nullptr, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
  win::HINTERNET connect = win::WinHttpConnect(session, u"h", 0, 0);
  ASSERT_NE(connect, nullptr);
  win::HINTERNET request =
      win::WinHttpOpenRequest(connect, u"GET", u"/", nullptr, nullptr, nullptr, 0);
  ASSERT_NE(request, nullptr);
  // Reading before anything was sent or received.
  win::DWORD n = 0;
  EXPECT_EQ(win::WinHttpReceiveResponse(request, nullptr), win::FALSE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  EXPECT_EQ(win::WinHttpQueryDataAvailable(request, &n), win::FALSE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  EXPECT_EQ(win::WinHttpSetOption(request, 31, &n, sizeof(n)), win::FALSE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_WINHTTP_INVALID_OPTION);
  EXPECT_EQ(win::WinHttpSetTimeouts(request, 0, -2, 0, 0), win::FALSE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);

  // Handles are closed from the request outward; the session is then closed a second time to check
  // that the repeat is refused.
  EXPECT_EQ(win::WinHttpCloseHandle(request), win::TRUE);
  EXPECT_EQ(win::WinHttpCloseHandle(connect), win::TRUE);
  EXPECT_EQ(win::WinHttpCloseHandle(session), win::TRUE);
  EXPECT_EQ(win::WinHttpCloseHandle(session), win::FALSE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
  EXPECT_EQ(win::WinHttpConnect(session, u"h", 0, 0), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);

  EXPECT_EQ(win::WinHttpOpen(u"a", win::WINHTTP_ACCESS_TYPE_NAMED_PROXY, nullptr, nullptr, 0),
            nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(win::WinHttpOpen(u"a", win::WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr,
                             0x10000000),
            nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

}  // namespace
