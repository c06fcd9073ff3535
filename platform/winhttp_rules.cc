// The WinHTTP stand-in's pure rules: URL cracking, request headers, response heads, proxy
// lists, proxy scripts and libcurl codes. The host side is winhttp_curl.cc.
#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/internal/proxy_rules.h"
#include "platform/internal/winhttp_rules.h"
#include "platform/text.h"
#include "platform/winhttp.h"

namespace platform::internal {
namespace {

// Strips only spaces and tabs from both ends, so CR and LF stay and callers must split lines
// first. The result is a view into the argument and lives only as long as it does.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Accepts printable ASCII other than space and the separators listed here. A header name like "Bad
// Name" or "X[1]" fails, while '=', '?', '@', '<' and '>' pass.
bool IsTokenChar(char c) {
  return c > 0x20 && c < 0x7F && c != ':' && c != '(' && c != ')' && c != ',' && c != ';' &&
         c != '"' && c != '/' && c != '[' && c != ']' && c != '{' && c != '}' && c != '\\';
}

// Splits on ';', ',' and blanks, dropping empty pieces.
std::vector<std::string> SplitList(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ';' || c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // A run of separators yields no empty piece: "a, b;;c" gives "a", "b", "c". The clear is
      // needed because a moved-from string has no guaranteed contents.
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Matches the whole text, ignoring ASCII case, with '*' as the only wildcard. On a mismatch after
// a star, it backtracks: the star takes one more text character from mark and matching restarts
// just after the star. Tracing "*.corp" against "Srv.CORP": '.' fails against 'S', 'r' and 'v',
// then matches at index 3, and the rest matches without regard to case.
bool GlobMatchNoCase(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && AsciiLower(pattern[p]) == AsciiLower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// "scheme://host:port/..." or "host:port" -> "host:port" (port 80 when absent).
std::string ProxyAddress(std::string_view entry) {
  if (size_t sep = entry.find("://"); sep != std::string_view::npos) entry.remove_prefix(sep + 3);
  if (size_t slash = entry.find('/'); slash != std::string_view::npos) entry = entry.substr(0, slash);
  if (size_t at = entry.rfind('@'); at != std::string_view::npos) entry.remove_prefix(at + 1);
  if (entry.empty()) return {};
  size_t host_end = 0;
  // For a bracketed IPv6 host, the port colon is sought only from ']' on, so the address's own
  // colons do not count: "[::1]" becomes "[::1]:80". An unclosed bracket yields an empty string.
  // For other hosts host_end stays 0 and the whole entry is searched.
  if (entry.front() == '[') {
    host_end = entry.find(']');
    if (host_end == std::string_view::npos) return {};
  }
  bool has_port = entry.find(':', host_end) != std::string_view::npos;
  return has_port ? std::string(entry) : std::string(entry) + ":80";
}

// Host part of a bypass entry: no scheme, no port.
std::string_view BypassHost(std::string_view entry) {
  if (size_t sep = entry.find("://"); sep != std::string_view::npos) entry.remove_prefix(sep + 3);
  // A bracketed entry keeps any port. For other entries, everything from the first colon on is
  // dropped, so "*.corp:8080" becomes "*.corp".
  if (!entry.empty() && entry.front() != '[') {
    if (size_t colon = entry.find(':'); colon != std::string_view::npos) entry = entry.substr(0, colon);
  }
  return entry;
}

}  // namespace

// Converts the text to UTF-8 and applies one header per line, splitting on any run of CR/LF and
// skipping blank lines. Lines apply in order, and an error returns at once, leaving earlier lines
// applied. Modifiers are tried in this order: REPLACE, then ADD_IF_NEW, then comma or semicolon
// coalescing; otherwise the line is appended, duplicates included. Returns 0 on success.
win::DWORD ApplyRequestHeaders(HeaderList& headers, std::u16string_view text,
                               win::DWORD modifiers) {
  std::string utf8 = platform::Utf16ToUtf8(text);
  size_t pos = 0;
  while (pos < utf8.size()) {
    size_t end = utf8.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = utf8.size();
    std::string_view line(utf8.data() + pos, end - pos);
    pos = end;
    while (pos < utf8.size() && (utf8[pos] == '\r' || utf8[pos] == '\n')) ++pos;
    if (Trim(line).empty()) continue;

    size_t colon = line.find(':');
    // A name is required, so both ":x" and a line with no colon are rejected.
    if (colon == std::string_view::npos || colon == 0) return win::ERROR_WINHTTP_INVALID_HEADER;
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) {
      return win::ERROR_WINHTTP_INVALID_HEADER;
    }
    std::string value(Trim(line.substr(colon + 1)));

    // Only the first header with this name, compared without regard to case, is replaced, removed
    // or coalesced.
    auto existing = std::find_if(headers.begin(), headers.end(), [&](const HeaderField& h) {
      return AsciiEqualNoCase(h.name, name);
    });
    bool found = existing != headers.end();
    // With REPLACE, an empty value deletes the first match, so "X-A:" removes X-A. With no match,
    // ADD appends the header unless its value is empty; without ADD the result is
    // HEADER_NOT_FOUND.
    if (modifiers & win::WINHTTP_ADDREQ_FLAG_REPLACE) {
      if (found) {
        if (value.empty()) {
          headers.erase(existing);
        } else {
          existing->value = value;
        }
      } else if (modifiers & win::WINHTTP_ADDREQ_FLAG_ADD) {
        if (!value.empty()) headers.push_back({std::string(name), value});
      } else {
        return win::ERROR_WINHTTP_HEADER_NOT_FOUND;
      }
    } else if (modifiers & win::WINHTTP_ADDREQ_FLAG_ADD_IF_NEW) {
      if (found) return win::ERROR_WINHTTP_HEADER_ALREADY_EXISTS;
      // ADD_IF_NEW appends even an empty value.
      headers.push_back({std::string(name), value});
    } else if (found && (modifiers & win::WINHTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA)) {
      // "Accept: a" followed by "Accept: b" with COALESCE_WITH_COMMA gives "a, b". With no match,
      // the coalesce flags fall through to a plain append.
      existing->value += ", " + value;
    } else if (found && (modifiers & win::WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON)) {
      existing->value += "; " + value;
    } else {
      headers.push_back({std::string(name), value});
    }
  }
  return 0;
}

// nth counts matches from zero, so nth 1 returns the second header with that name. nth is
// decremented only on a name match because of the &&.
const HeaderField* FindHeader(const HeaderList& headers, std::string_view name, std::size_t nth) {
  for (const HeaderField& h : headers) {
    if (AsciiEqualNoCase(h.name, name) && nth-- == 0) return &h;
  }
  return nullptr;
}

// Accepts "HTTP/<version> DDD" with an optional reason after a space. "HTTP/1.1 200 OK" gives
// version "HTTP/1.1", status 200 and reason "OK". "HTTP/1.1 2000" fails because the fourth
// character is not a space. On failure head is left untouched.
bool ParseStatusLine(std::string_view line, ResponseHead& head) {
  if (!AsciiStartsWithNoCase(line, "HTTP/")) return false;
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return false;
  std::string_view rest = line.substr(sp + 1);
  if (rest.size() < 3 || !std::all_of(rest.begin(), rest.begin() + 3,
                                      [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  if (rest.size() > 3 && rest[3] != ' ') return false;
  // The head is fully reset so that headers from an earlier head, such as a 100 or a followed
  // redirect, do not carry over.
  head = ResponseHead{};
  head.version = std::string(line.substr(0, sp));
  head.status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
  // A reason is read only past index 4, so "HTTP/1.1 204" and "HTTP/1.1 204 " both give an empty
  // reason.
  head.reason = std::string(rest.size() > 4 ? Trim(rest.substr(4)) : std::string_view());
  head.raw = std::string(line) + "\r\n";
  return true;
}

// Every line goes into raw. Lines with no colon, a leading colon, or a leading blank (continuation
// lines) are kept only there. The name and value are trimmed of spaces and tabs.
void AddResponseHeaderLine(std::string_view line, ResponseHead& head) {
  head.raw.append(line);
  head.raw.append("\r\n");
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0 || line[0] == ' ' || line[0] == '\t') return;
  head.headers.push_back({std::string(Trim(line.substr(0, colon))),
                          std::string(Trim(line.substr(colon + 1)))});
}

// Percent-encodes control bytes, space, DEL, every non-ASCII byte and the listed characters with
// uppercase hex: "a b" becomes "a%20b" and byte 0xC3 becomes "%C3". '%' itself passes through, so
// existing escapes are kept as they are.
std::string EscapeRequestTarget(std::string_view target) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size());
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// An empty result means a direct connection. Any bypass match returns it at once. Otherwise the
// first entry for the scheme wins over the first plain entry. With "p1:8080;https=sec:443", an
// https request gets "sec:443" and an http request gets "p1:8080". Entries for other schemes, such
// as "ftp=x", are ignored.
std::string SelectProxy(std::u16string_view proxy_list, std::u16string_view bypass_list,
                        bool https, std::string_view host) {
  std::string h(host);
  // Brackets are taken off an IPv6 host before it is matched against bypass entries.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  for (const std::string& entry : SplitList(platform::Utf16ToUtf8(bypass_list))) {
    // "<local>" bypasses names with no dot and no colon, such as "intranet", but not
    // "intranet.corp" or an IPv6 literal.
    if (AsciiEqualNoCase(entry, "<local>")) {
      if (h.find('.') == std::string::npos && h.find(':') == std::string::npos) return {};
    } else if (GlobMatchNoCase(BypassHost(entry), h)) {
      return {};
    }
  }
  std::string plain, specific;
  std::string_view want = https ? "https=" : "http=";
  for (const std::string& entry : SplitList(platform::Utf16ToUtf8(proxy_list))) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      // An entry whose ProxyAddress comes out empty leaves plain empty, so a later plain entry can
      // still fill it. Because SplitList also splits on blanks, no entry can hold a space.
      if (plain.empty()) plain = ProxyAddress(entry);
    } else if (specific.empty() && AsciiStartsWithNoCase(entry, want)) {
      specific = ProxyAddress(std::string_view(entry).substr(eq + 1));
    }
  }
  return specific.empty() ? plain : specific;
}

// Builds WinHTTP-style lists from environment-style values: the proxies become
// "http=host:port;https=host:port", with only the entries that ParseProxySetting gives a server.
// The no_proxy entries are joined with ';', and a leading-dot entry becomes a glob, so ".corp"
// becomes "*.corp".
ProxyLists ProxyListsFromEnvironment(std::string_view http_proxy, std::string_view https_proxy,
                                     std::string_view no_proxy) {
  std::string proxy;
  auto add = [&](std::string_view scheme, std::string_view value) {
    value = Trim(value);
    if (value.empty()) return;
    // What WinHTTP would not take (a SOCKS proxy, a socket path) leaves the list: direct.
    const ProxySetting setting = ParseProxySetting(value);
    if (!setting.server) return;
    if (!proxy.empty()) proxy.push_back(';');
    proxy.append(scheme).append("=").append(setting.server->HostPort());
  };
  add("http", http_proxy);
  add("https", https_proxy);
  std::string bypass;
  for (const std::string& entry : SplitList(no_proxy)) {
    if (!bypass.empty()) bypass.push_back(';');
    // SplitList drops empty pieces, so front() always has a character to read.
    if (entry.front() == '.') bypass.push_back('*');
    bypass.append(entry);
  }
  return {platform::Utf8ToUtf16(proxy), platform::Utf8ToUtf16(bypass)};
}

// Does not run the script. It accepts only text that contains FindProxyForURL and exactly one
// "return", anywhere, including inside strings or comments, followed by a quoted literal. "PROXY
// a:8080; DIRECT; PROXY b:3128" gives "a:8080;b:3128". DIRECT items are dropped and any other kind
// of item fails. An empty literal gives an empty list.
platform::StatusOr<std::u16string> ProxyListFromScript(std::string_view script) {
  using Result = platform::StatusOr<std::u16string>;
  const Result bad = Result::Error(win::ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT);
  if (script.find("FindProxyForURL") == std::string_view::npos) return bad;
  size_t ret = script.find("return");
  if (ret == std::string_view::npos || script.find("return", ret + 1) != std::string_view::npos) {
    return bad;
  }
  // ret + 6 skips the word "return" itself.
  size_t q = script.find_first_not_of(" \t\r\n", ret + 6);
  if (q == std::string_view::npos || (script[q] != '"' && script[q] != '\'')) return bad;
  // The closing quote must be the same character as the opening one. Escapes inside the literal
  // are not recognised.
  size_t close = script.find(script[q], q + 1);
  if (close == std::string_view::npos) return bad;
  std::string_view answer = script.substr(q + 1, close - q - 1);
  std::string list;
  size_t pos = 0;
  // Using <= makes the text after the last ';' count as an item too, or the whole answer when
  // there is no ';'. pos then passes the end and the loop stops.
  while (pos <= answer.size()) {
    size_t semi = answer.find(';', pos);
    if (semi == std::string_view::npos) semi = answer.size();
    std::string_view item = Trim(answer.substr(pos, semi - pos));
    pos = semi + 1;
    if (item.empty()) continue;
    if (AsciiEqualNoCase(item, "DIRECT")) continue;
    // The "PROXY " prefix is matched without regard to case and needs a space right after the
    // word.
    if (!AsciiStartsWithNoCase(item, "PROXY ")) return bad;
    std::string_view address = Trim(item.substr(6));
    if (address.empty()) return bad;
    if (!list.empty()) list.push_back(';');
    list.append(address);
  }
  return platform::Utf8ToUtf16(list);
}

// Maps a libcurl result to a WinHTTP error. 0 means success, and any code not listed becomes
// INTERNAL_ERROR.
win::DWORD WinHttpErrorFromCurl(int code) {
  switch (static_cast<CURLcode>(code)) {
    case CURLE_OK:
      return 0;
    case CURLE_URL_MALFORMAT:
      return win::ERROR_WINHTTP_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      return win::ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
      return win::ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
      return win::ERROR_WINHTTP_TIMEOUT;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_RANGE_ERROR:
      return win::ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_PARTIAL_FILE:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_AGAIN:
      return win::ERROR_WINHTTP_CONNECTION_ERROR;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      return win::ERROR_WINHTTP_SECURE_FAILURE;
    // libcurl reports a redirect to a scheme the transfer does not allow, such as https to http,
    // as CURLE_UNSUPPORTED_PROTOCOL.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_SEND_FAIL_REWIND:
      return win::ERROR_WINHTTP_REDIRECT_FAILED;
    case CURLE_ABORTED_BY_CALLBACK:
      return win::ERROR_WINHTTP_OPERATION_CANCELLED;
    case CURLE_OUT_OF_MEMORY:
      return win::ERROR_NOT_ENOUGH_MEMORY;
    default:
      return win::ERROR_WINHTTP_INTERNAL_ERROR;
  }
}

}  // namespace platform::internal

namespace win {
namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// One part of the URL into the caller's buffer or as a pointer into the URL.
bool FillPart(const char16_t* url, size_t offset, size_t length, char16_t*& buffer,
              DWORD& buffer_length) {
  if (buffer != nullptr) {
    if (buffer_length <= length) {
      buffer_length = static_cast<DWORD>(length + 1);
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    std::memcpy(buffer, url + offset, length * sizeof(char16_t));
    buffer[length] = u'\0';
    buffer_length = static_cast<DWORD>(length);
  } else if (buffer_length != 0) {
    buffer = const_cast<char16_t*>(url + offset);
    buffer_length = static_cast<DWORD>(length);
  }
  return true;
}

}  // namespace

// Takes only http or https URLs and flags 0. A url_length of 0 means the URL is NUL-terminated.
// Parts are filled in order: scheme, host, user, password, path, extra. A failure leaves earlier
// parts filled. nScheme and nPort are set only on success.
BOOL WinHttpCrackUrl(const char16_t* url, DWORD url_length, DWORD flags,
                     URL_COMPONENTS* parts) {
  if (url == nullptr || parts == nullptr || parts->dwStructSize != sizeof(URL_COMPONENTS) ||
      flags != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string_view text =
      url_length == 0 ? std::u16string_view(url) : std::u16string_view(url, url_length);
  size_t scheme_end = text.find(u"://");
  if (scheme_end == std::u16string_view::npos || scheme_end == 0) {
    SetLastError(ERROR_WINHTTP_INVALID_URL);
    return FALSE;
  }
  std::u16string_view scheme = text.substr(0, scheme_end);
  int scheme_id;
  INTERNET_PORT port;
  if (platform::AsciiEqualNoCase(scheme, u"http")) {
    scheme_id = INTERNET_SCHEME_HTTP;
    port = INTERNET_DEFAULT_HTTP_PORT;
  } else if (platform::AsciiEqualNoCase(scheme, u"https")) {
    scheme_id = INTERNET_SCHEME_HTTPS;
    port = INTERNET_DEFAULT_HTTPS_PORT;
  } else {
    SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    return FALSE;
  }

  size_t auth_begin = scheme_end + 3;
  size_t auth_end = text.find_first_of(u"/?#", auth_begin);
  if (auth_end == std::u16string_view::npos) auth_end = text.size();
  std::u16string_view authority = text.substr(auth_begin, auth_end - auth_begin);

  // With no '@', the user and password are zero-length and sit at the start of the authority.
  size_t user_off = auth_begin, user_len = 0, pass_off = auth_begin, pass_len = 0;
  size_t host_off = auth_begin;
  if (size_t at = authority.rfind(u'@'); at != std::u16string_view::npos) {
    std::u16string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(u':');
    user_len = colon == std::u16string_view::npos ? userinfo.size() : colon;
    if (colon != std::u16string_view::npos) {
      pass_off = auth_begin + colon + 1;
      pass_len = userinfo.size() - colon - 1;
    }
    host_off = auth_begin + at + 1;
  }
  std::u16string_view hostport = text.substr(host_off, auth_end - host_off);
  size_t host_len = hostport.size();
  size_t port_sep = std::u16string_view::npos;
  // For a bracketed IPv6 host, the brackets count in the host length, and anything after ']' must
  // be ":port". "[::1]x" fails.
  if (!hostport.empty() && hostport.front() == u'[') {
    size_t close = hostport.find(u']');
    if (close == std::u16string_view::npos) {
      SetLastError(ERROR_WINHTTP_INVALID_URL);
      return FALSE;
    }
    host_len = close + 1;
    if (host_len < hostport.size()) {
      if (hostport[host_len] != u':') {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return FALSE;
      }
      port_sep = host_len;
    }
  } else if (size_t colon = hostport.find(u':'); colon != std::u16string_view::npos) {
    host_len = colon;
    port_sep = colon;
  }
  if (host_len == 0) {
    SetLastError(ERROR_WINHTTP_INVALID_URL);
    return FALSE;
  }
  // A port must be 1 to 5 digits with a value from 1 to 65535. "h:" fails and "h:080" gives 80.
  // Without a port, the scheme's default of 80 or 443 stays.
  if (port_sep != std::u16string_view::npos) {
    std::u16string_view digits = hostport.substr(port_sep + 1);
    unsigned value = 0;
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), IsDigit)) {
      SetLastError(ERROR_WINHTTP_INVALID_URL);
      return FALSE;
    }
    for (char16_t c : digits) value = value * 10 + (c - u'0');
    if (value == 0 || value > 65535) {
      SetLastError(ERROR_WINHTTP_INVALID_URL);
      return FALSE;
    }
    port = static_cast<INTERNET_PORT>(value);
  }

  size_t path_off = auth_end;
  size_t extra_off = text.find_first_of(u"?#", path_off);
  if (extra_off == std::u16string_view::npos) extra_off = text.size();
  bool want_extra = parts->lpszExtraInfo != nullptr || parts->dwExtraInfoLength != 0;
  size_t path_len = (want_extra ? extra_off : text.size()) - path_off;

  if (!FillPart(url, 0, scheme_end, parts->lpszScheme, parts->dwSchemeLength) ||
      !FillPart(url, host_off, host_len, parts->lpszHostName, parts->dwHostNameLength) ||
      !FillPart(url, user_off, user_len, parts->lpszUserName, parts->dwUserNameLength) ||
      !FillPart(url, pass_off, pass_len, parts->lpszPassword, parts->dwPasswordLength) ||
      !FillPart(url, path_off, path_len, parts->lpszUrlPath, parts->dwUrlPathLength) ||
      (want_extra && !FillPart(url, extra_off, text.size() - extra_off, parts->lpszExtraInfo,
                               parts->dwExtraInfoLength))) {
    return FALSE;
  }
  parts->nScheme = scheme_id;
  parts->nPort = port;
  return TRUE;
}

// Releases the memory with std::free, so only malloc-family memory belongs here. Returns null to
// report success.
void* GlobalFree(void* memory) {
  std::free(memory);
  return nullptr;
}

}  // namespace win
