// File: platform/winhttp.h
//
// Stands in for WinHTTP, synchronous use only, on libcurl: sessions, connections and
// requests as HINTERNET handles, URL cracking, request headers, sending (with the body
// written separately), responses read as they arrive, and the current user's proxy
// settings. A thin client: one call does one step of one request; retries, attempts and
// proxy decisions are the caller's.
//
// The machine (platform/machine.h, platform/net_config.h):
// - Names resolve through the "hosts" map ("name:port" -> "address:port"), else the host's
//   resolver. A request sent through a proxy leaves the target's name to the proxy; the
//   proxy's own name goes through the map.
// - TLS peers and their host names are always verified against the trusted CAs (system
//   bundle plus "ca_file"). There is no option to switch this off: a bad certificate fails
//   the send with ERROR_WINHTTP_SECURE_FAILURE.
// - WinHttpGetIEProxyConfigForCurrentUser reads machine.json "proxy":
//   {"auto_detect": bool, "auto_config_url": "...", "server": "...", "bypass": "..."}
//   (server and bypass in Windows' list forms: "host:port" or "http=h:p;https=h:p", and
//   "a.example;*.b.example;<local>"). Without "proxy" it reads the usual http_proxy,
//   https_proxy and no_proxy variables, taking only an HTTP proxy at a host and port
//   (platform/net_config.h); a SOCKS proxy or a socket path there is left out. WINHTTP_ACCESS_TYPE_DEFAULT_PROXY means direct, the
//   usual Windows default; environment variables never apply on their own.
// - WinHttpGetProxyForUrl finds no auto-detection service on this machine; it downloads the
//   configuration script and understands scripts whose FindProxyForURL has one constant
//   answer (return "PROXY host:port; DIRECT"); others fail with
//   ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT.
//
// Requests speak HTTP/1.1, follow up to 10 redirects (never from https to http), send no
// Accept or Expect header of their own and decode no content. A header line with an empty
// value ("Content-Type: ") is sent as such. A request body (any verb but HEAD) is as long as
// the total length given to WinHttpSendRequest, else as the request's Content-Length header
// says; it follows with WinHttpWriteData.
//
// Bodies are never held whole: at most about 1 MiB waits between WinHttpQueryDataAvailable
// / WinHttpReadData calls; the transfer pauses until the caller reads.
//
// Time-outs (WinHttpSetTimeouts, milliseconds, 0 or -1 = none): connect covers name
// resolution, the TCP connection, a proxy tunnel and the TLS handshake; send and receive
// bound each wait for the peer, restarting whenever bytes move. Resolve is accepted and
// covered by connect.
//
// Codes (GetLastError after FALSE / nullptr): ERROR_INVALID_HANDLE (6),
// ERROR_INVALID_PARAMETER (87), ERROR_INSUFFICIENT_BUFFER (122), ERROR_NOT_ENOUGH_MEMORY (8)
// and the ERROR_WINHTTP_* numbers below: 12002 time-out, 12004 internal error, 12005 bad URL,
// 12006 scheme not http(s), 12007 name not resolved, 12009 option not supported, 12017
// cancelled, 12018 wrong kind of handle, 12019 call out of order, 12029 cannot connect,
// 12030 connection reset or body cut short, 12150 header not found, 12152 invalid or empty
// server reply, 12153 malformed header, 12154 unsupported query, 12155 header exists,
// 12156 redirect failed, 12166 bad proxy script, 12167 proxy script not downloadable, 12175
// certificate or TLS failure, 12180 no proxy auto-detection.
//
// Thread-safety: any thread; one handle is used by one thread at a time. Handles of one
// session are independent of each other once opened.
#pragma once

#include <cstdint>

#include "platform/file.h"
#include "platform/win_error.h"

namespace win {

struct InternetObject;
using HINTERNET = InternetObject*;
using INTERNET_PORT = std::uint16_t;

inline constexpr DWORD ERROR_WINHTTP_OUT_OF_HANDLES = 12001;
inline constexpr DWORD ERROR_WINHTTP_TIMEOUT = 12002;
inline constexpr DWORD ERROR_WINHTTP_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_WINHTTP_INVALID_URL = 12005;
inline constexpr DWORD ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_WINHTTP_INVALID_OPTION = 12009;
inline constexpr DWORD ERROR_WINHTTP_OPERATION_CANCELLED = 12017;
inline constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019;
inline constexpr DWORD ERROR_WINHTTP_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_WINHTTP_CONNECTION_ERROR = 12030;
inline constexpr DWORD ERROR_WINHTTP_HEADER_NOT_FOUND = 12150;
inline constexpr DWORD ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr DWORD ERROR_WINHTTP_INVALID_HEADER = 12153;
inline constexpr DWORD ERROR_WINHTTP_INVALID_QUERY_REQUEST = 12154;
inline constexpr DWORD ERROR_WINHTTP_HEADER_ALREADY_EXISTS = 12155;
inline constexpr DWORD ERROR_WINHTTP_REDIRECT_FAILED = 12156;
inline constexpr DWORD ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT = 12166;
inline constexpr DWORD ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT = 12167;
inline constexpr DWORD ERROR_WINHTTP_SECURE_FAILURE = 12175;
inline constexpr DWORD ERROR_WINHTTP_AUTODETECTION_FAILED = 12180;

// WinHttpOpen access types.
inline constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
inline constexpr DWORD WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
inline constexpr DWORD WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3;

// WinHttpOpenRequest flags.
inline constexpr DWORD WINHTTP_FLAG_SECURE = 0x00800000;

inline constexpr INTERNET_PORT INTERNET_DEFAULT_PORT = 0;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

inline constexpr int INTERNET_SCHEME_HTTP = 1;
inline constexpr int INTERNET_SCHEME_HTTPS = 2;

// WinHttpAddRequestHeaders modifiers.
inline constexpr DWORD WINHTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000;
inline constexpr DWORD WINHTTP_ADDREQ_FLAG_ADD = 0x20000000;
inline constexpr DWORD WINHTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA = 0x40000000;
inline constexpr DWORD WINHTTP_ADDREQ_FLAG_COALESCE = WINHTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA;
inline constexpr DWORD WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON = 0x01000000;
inline constexpr DWORD WINHTTP_ADDREQ_FLAG_REPLACE = 0x80000000;

// WinHttpQueryHeaders information levels and modifiers.
inline constexpr DWORD WINHTTP_QUERY_CONTENT_TYPE = 1;
inline constexpr DWORD WINHTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr DWORD WINHTTP_QUERY_VERSION = 18;
inline constexpr DWORD WINHTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD WINHTTP_QUERY_STATUS_TEXT = 20;
inline constexpr DWORD WINHTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr DWORD WINHTTP_QUERY_LOCATION = 33;
inline constexpr DWORD WINHTTP_QUERY_CUSTOM = 65535;
inline constexpr DWORD WINHTTP_QUERY_FLAG_NUMBER = 0x20000000;
inline constexpr DWORD WINHTTP_QUERY_FLAG_NUMBER64 = 0x08000000;

// WinHttpSetOption options.
inline constexpr DWORD WINHTTP_OPTION_PROXY = 38;

// WinHttpGetProxyForUrl.
inline constexpr DWORD WINHTTP_AUTOPROXY_AUTO_DETECT = 0x1;
inline constexpr DWORD WINHTTP_AUTOPROXY_CONFIG_URL = 0x2;
inline constexpr DWORD WINHTTP_AUTO_DETECT_TYPE_DHCP = 0x1;
inline constexpr DWORD WINHTTP_AUTO_DETECT_TYPE_DNS_A = 0x2;

struct URL_COMPONENTS {
  DWORD dwStructSize = 0;
  char16_t* lpszScheme = nullptr;
  DWORD dwSchemeLength = 0;
  int nScheme = 0;
  char16_t* lpszHostName = nullptr;
  DWORD dwHostNameLength = 0;
  INTERNET_PORT nPort = 0;
  char16_t* lpszUserName = nullptr;
  DWORD dwUserNameLength = 0;
  char16_t* lpszPassword = nullptr;
  DWORD dwPasswordLength = 0;
  char16_t* lpszUrlPath = nullptr;
  DWORD dwUrlPathLength = 0;
  char16_t* lpszExtraInfo = nullptr;
  DWORD dwExtraInfoLength = 0;
};

struct WINHTTP_PROXY_INFO {
  DWORD dwAccessType = 0;
  char16_t* lpszProxy = nullptr;
  char16_t* lpszProxyBypass = nullptr;
};

// Strings are allocated for the caller, who frees them with GlobalFree.
struct WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
  BOOL fAutoDetect = FALSE;
  char16_t* lpszAutoConfigUrl = nullptr;
  char16_t* lpszProxy = nullptr;
  char16_t* lpszProxyBypass = nullptr;
};

struct WINHTTP_AUTOPROXY_OPTIONS {
  DWORD dwFlags = 0;
  DWORD dwAutoDetectFlags = 0;
  const char16_t* lpszAutoConfigUrl = nullptr;
  void* lpvReserved = nullptr;
  DWORD dwReserved = 0;
  BOOL fAutoLogonIfChallenged = FALSE;
};

// Strings are NUL-terminated; nullptr stands for Windows' "none" constants
// (WINHTTP_NO_PROXY_NAME, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, ...).
// Only synchronous sessions exist: any flag to WinHttpOpen is ERROR_INVALID_PARAMETER.
HINTERNET WinHttpOpen(const char16_t* agent, DWORD access_type, const char16_t* proxy,
                      const char16_t* proxy_bypass, DWORD flags);
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolve_ms, int connect_ms, int send_ms,
                        int receive_ms);
// Splits an http or https URL (length 0: NUL-terminated). For each part whose buffer
// pointer is set, the part is copied with a NUL (ERROR_INSUFFICIENT_BUFFER when it does not
// fit); a part with a null pointer and a non-zero length gets a pointer into the URL. When
// the extra info ("?query#fragment") is not asked for, it stays in the URL path.
BOOL WinHttpCrackUrl(const char16_t* url, DWORD url_length, DWORD flags,
                     URL_COMPONENTS* components);
HINTERNET WinHttpConnect(HINTERNET session, const char16_t* server, INTERNET_PORT port,
                         DWORD reserved);
HINTERNET WinHttpOpenRequest(HINTERNET connect, const char16_t* verb, const char16_t* path,
                             const char16_t* version, const char16_t* referrer,
                             const char16_t* const* accept_types, DWORD flags);
// length (DWORD)-1: the text is NUL-terminated. Lines end in CR LF; each is "Name: value".
BOOL WinHttpAddRequestHeaders(HINTERNET request, const char16_t* headers, DWORD length,
                              DWORD modifiers);
BOOL WinHttpSetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD length);
// Connects (through the proxy, TLS included) and starts the request. A request handle may
// be sent again after a failure or a response; headers and options stay.
BOOL WinHttpSendRequest(HINTERNET request, const char16_t* headers, DWORD headers_length,
                        const void* optional, DWORD optional_length, DWORD total_length,
                        std::uintptr_t context);
BOOL WinHttpWriteData(HINTERNET request, const void* buffer, DWORD to_write, DWORD* written);
BOOL WinHttpReceiveResponse(HINTERNET request, void* reserved);
// Text results are UTF-16 with lengths in bytes: too small a buffer gives
// ERROR_INSUFFICIENT_BUFFER with the size needed including the NUL; success gives the size
// without it. index (may be null) picks the n-th occurrence and is advanced.
BOOL WinHttpQueryHeaders(HINTERNET request, DWORD info_level, const char16_t* name,
                         void* buffer, DWORD* buffer_length, DWORD* index);
// Waits until body bytes are there or the body has ended (0).
BOOL WinHttpQueryDataAvailable(HINTERNET request, DWORD* available);
BOOL WinHttpReadData(HINTERNET request, void* buffer, DWORD to_read, DWORD* read);
BOOL WinHttpCloseHandle(HINTERNET handle);

BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config);
// Fills info with a NAMED_PROXY list, or NO_PROXY for a direct answer; strings for GlobalFree.
BOOL WinHttpGetProxyForUrl(HINTERNET session, const char16_t* url,
                           WINHTTP_AUTOPROXY_OPTIONS* options, WINHTTP_PROXY_INFO* info);

// Frees memory that this layer allocated for the caller; returns nullptr.
void* GlobalFree(void* memory);

}  // namespace win
