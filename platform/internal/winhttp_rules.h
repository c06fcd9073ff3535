// File: platform/internal/winhttp_rules.h
//
// The WinHTTP stand-in's pure rules (platform/winhttp_rules.cc), shared with its libcurl side
// (platform/winhttp_curl.cc) and tested on their own: request header lists, response heads,
// proxy lists and bypass lists, proxy configuration scripts and libcurl's result codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "platform/win_error.h"

namespace platform::internal {

struct HeaderField {
  std::string name;   // as given
  std::string value;  // UTF-8, blanks around it removed; may be empty
};
using HeaderList = std::vector<HeaderField>;

// Applies WinHttpAddRequestHeaders' text ("Name: value" lines ending in CR LF) with its
// modifiers to a request's headers. Returns 0, or ERROR_WINHTTP_INVALID_HEADER (a line
// without a name and colon), ERROR_WINHTTP_HEADER_ALREADY_EXISTS (ADD_IF_NEW),
// ERROR_WINHTTP_HEADER_NOT_FOUND (REPLACE of a missing header without ADD). Lines before
// a failing one stay applied.
win::DWORD ApplyRequestHeaders(HeaderList& headers, std::u16string_view text,
                               win::DWORD modifiers);

// The nth header of that name (compared without regard to case), or nullptr.
const HeaderField* FindHeader(const HeaderList& headers, std::string_view name,
                              std::size_t nth = 0);

// One response as received: "HTTP/1.1 200 OK" and its header lines.
struct ResponseHead {
  std::string version;  // "HTTP/1.1"
  int status = 0;
  std::string reason;
  HeaderList headers;
  std::string raw;  // status line and header lines, each ending in CR LF, then CR LF
};
// False when the line is not an HTTP status line.
bool ParseStatusLine(std::string_view line, ResponseHead& head);
// Adds one header line (without its line end) to the head; folded or malformed lines are
// kept in raw only.
void AddResponseHeaderLine(std::string_view line, ResponseHead& head);

// What may not travel raw in a request target (controls, blanks, bytes >= 0x80) is
// percent-encoded; everything else, '%' included, is kept.
std::string EscapeRequestTarget(std::string_view utf8_target);

// The proxy ("host:port") that a WinHTTP proxy list gives a request, or "" for a direct
// connection. List entries: "[scheme=][scheme://]host[:port]", separated by ';' or blanks;
// a scheme-specific entry wins over a plain one; the port defaults to 80. Bypass entries
// (same separators) are host patterns with '*' wildcards, compared without regard to case;
// "<local>" matches names without a dot.
std::string SelectProxy(std::u16string_view proxy_list, std::u16string_view bypass_list,
                        bool https, std::string_view host);

// Windows' proxy list and bypass list forms of the usual environment variables
// (http_proxy="http://h:3128/" -> "http=h:3128"; no_proxy=".a.com,b" -> "*.a.com;b"). A
// variable that names what WinHTTP would not take (platform/internal/proxy_rules.h: a SOCKS
// proxy, a socket path) adds nothing to the list.
struct ProxyLists {
  std::u16string proxy;
  std::u16string bypass;
};
ProxyLists ProxyListsFromEnvironment(std::string_view http_proxy, std::string_view https_proxy,
                                     std::string_view no_proxy);

// The constant answer of a proxy configuration script whose FindProxyForURL holds one
// return of a string literal: the proxies as a list ("h:p;h2:p2"), "" for DIRECT only.
// Anything else: ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT.
platform::StatusOr<std::u16string> ProxyListFromScript(std::string_view script);

// The WinHTTP error for a libcurl result code (CURLcode).
win::DWORD WinHttpErrorFromCurl(int curl_code);

}  // namespace platform::internal
