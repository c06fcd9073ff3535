// The WinHTTP stand-in's handles and calls, over libcurl (platform/internal/winhttp_transfer.h).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/internal/winhttp_rules.h"
#include "platform/internal/winhttp_transfer.h"
#include "platform/internal/machine_description.h"
#include "platform/machine.h"
#include "platform/net_config.h"
#include "platform/text.h"
#include "platform/winhttp.h"

namespace win {
// Polymorphic base of every HINTERNET, so Lookup and SettingsOf can tell sessions, connections and
// requests apart with dynamic_cast, and WinHttpCloseHandle can delete any of them through this
// type.
struct InternetObject {
  virtual ~InternetObject() = default;
};
}  // namespace win

namespace {

using platform::internal::HeaderList;
using platform::internal::HttpTransfer;
using win::BOOL;
using win::DWORD;

// WinHTTP's defaults: no limit on resolving, 60 s to connect, 30 s per send and receive.
struct Timeouts {
  // Milliseconds. WinHttpSetTimeouts stores -1 as 0, so 0 stands for both. There is no resolve
  // field: resolve_ms is range-checked and then dropped.
  int connect = 60000;
  int send = 30000;
  int receive = 30000;
};

// list and bypass are filled only for WINHTTP_ACCESS_TYPE_NAMED_PROXY; the other access types
// leave them empty.
struct ProxySetting {
  DWORD access = win::WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  std::u16string list;
  std::u16string bypass;
};

// What a handle passes on to the handles opened from it.
struct Settings {
  // UTF-8 form of WinHttpOpen's agent (empty for null), sent as each transfer's user agent.
  std::string agent;
  ProxySetting proxy;
  Timeouts timeouts;
};

// Its settings are copied into a Connection at WinHttpConnect, so changing the session later does
// not reach handles already opened from it.
struct Session final : win::InternetObject {
  Settings settings;
};

// host is the server name in UTF-8 as given; port may still be 0 (INTERNET_DEFAULT_PORT) and is
// settled only when a request picks http or https.
struct Connection final : win::InternetObject {
  Settings settings;
  std::string host;
  win::INTERNET_PORT port = 0;
};

struct Request final : win::InternetObject {
  Settings settings;
  std::string host;
  win::INTERNET_PORT port = 0;
  bool secure = false;
  std::string verb;
  // Path with a leading '/', already escaped; joined to scheme, host and port at every send.
  std::string target;
  // Grows from WinHttpOpenRequest (Referer, Accept), WinHttpAddRequestHeaders and the extra
  // headers of WinHttpSendRequest, and persists across sends of the same handle.
  HeaderList headers;
  // Null until a send starts one; each WinHttpSendRequest drops the previous transfer first.
  std::unique_ptr<HttpTransfer> transfer;
  // Set by WinHttpReceiveResponse and cleared by each send; header queries and body reads require
  // it, and WinHttpWriteData refuses once it is set.
  bool answered = false;
};

// Guards only the Live set, not the objects in it.
std::mutex& LiveMutex() {
  static std::mutex mu;
  return mu;
}
std::unordered_set<win::InternetObject*>& Live() {
  // Allocated and never destroyed, so calls made while static objects are being torn down still
  // find a valid set.
  static auto* live = new std::unordered_set<win::InternetObject*>();
  return *live;
}

// The pointer is recorded as live before ownership passes to the caller; from here the handle owns
// the object until WinHttpCloseHandle deletes it.
win::HINTERNET Register(std::unique_ptr<win::InternetObject> object) {
  std::lock_guard<std::mutex> lock(LiveMutex());
  Live().insert(object.get());
  return object.release();
}

// The handle as the kind asked for, or nullptr with the last error set.
template <typename T>
T* Lookup(win::HINTERNET handle) {
  {
    // Rejects pointers that were never registered or are already closed, before any cast touches
    // them.
    std::lock_guard<std::mutex> lock(LiveMutex());
    if (handle == nullptr || Live().count(handle) == 0) {
      win::SetLastError(win::ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  // A live handle of the wrong kind, such as a Connection passed where a Request is wanted, gives
  // ERROR_WINHTTP_INCORRECT_HANDLE_TYPE rather than ERROR_INVALID_HANDLE.
  T* object = dynamic_cast<T*>(handle);
  if (object == nullptr) win::SetLastError(win::ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
  return object;
}

// Lets WinHttpSetTimeouts and WinHttpSetOption act on any handle kind; a change affects that
// handle and whatever is opened from it afterwards.
Settings* SettingsOf(win::HINTERNET handle) {
  {
    std::lock_guard<std::mutex> lock(LiveMutex());
    if (handle == nullptr || Live().count(handle) == 0) {
      win::SetLastError(win::ERROR_INVALID_HANDLE);
      return nullptr;
    }
  }
  if (auto* s = dynamic_cast<Session*>(handle)) return &s->settings;
  if (auto* c = dynamic_cast<Connection*>(handle)) return &c->settings;
  // Only Session, Connection and Request objects are registered in this file, so a live handle
  // that is neither of the first two is a Request.
  return &static_cast<Request*>(handle)->settings;
}

// Sets the thread's last error and returns FALSE, so each BOOL call can fail in one statement.
BOOL Fail(DWORD code) {
  win::SetLastError(code);
  return win::FALSE;
}

// Null becomes an empty string, so optional parameters need no separate null checks.
std::u16string Text(const char16_t* s) { return s == nullptr ? std::u16string() : std::u16string(s); }

// malloc'd UTF-16 copy with a NUL for the caller to free with GlobalFree; empty text gives
// nullptr, the "none" value of the proxy structures, and so does a failed allocation.
char16_t* GlobalCopy(std::u16string_view text) {
  if (text.empty()) return nullptr;
  auto* out = static_cast<char16_t*>(std::malloc((text.size() + 1) * sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
  out[text.size()] = u'\0';
  return out;
}

// Brackets a bare IPv6 literal for use in a URL: "::1" becomes "[::1]", while "example.com" and an
// already bracketed "[::1]" pass unchanged.
std::string HostForUrl(const std::string& host) {
  bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
  return ipv6 ? "[" + host + "]" : host;
}

// "name:port" of a proxy, resolved through the machine's hosts map.
std::string MapProxy(const std::string& proxy) {
  // Splits at the last colon, so "[::1]:3128" keeps its whole address. Text with no colon, or with
  // a port outside 1..65535 or not a number, comes back unchanged.
  size_t colon = proxy.rfind(':');
  if (colon == std::string::npos) return proxy;
  std::string host = proxy.substr(0, colon);
  int port = std::atoi(proxy.c_str() + colon + 1);
  if (port <= 0 || port > 65535) return proxy;
  // Strips the brackets of an IPv6 literal, so MapHost gets the bare address.
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  auto mapped = platform::Machine::Get().MapHost(host, static_cast<std::uint16_t>(port));
  if (!mapped) return proxy;
  // A mapped answer is rebuilt in the same "host:port" form, bracketing an IPv6 result.
  return HostForUrl(mapped->first) + ":" + std::to_string(mapped->second);
}

// Body length from the request's own Content-Length header, used when the send gives no length:
// "1024" gives 1024, while a missing or empty value or one with any non-digit ("12a", " 5") gives
// 0, meaning no body.
std::uint64_t DeclaredLength(const HeaderList& headers) {
  const auto* h = platform::internal::FindHeader(headers, "Content-Length");
  if (h == nullptr || h->value.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : h->value) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// Copies a text answer of WinHttpQueryHeaders under Windows' buffer rules.
BOOL AnswerText(std::u16string_view text, void* buffer, DWORD* length) {
  // need counts the NUL: "OK" needs 6 bytes, and success reports 4.
  DWORD need = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
  // A null buffer counts as a size query whatever *length holds.
  if (buffer == nullptr || *length < need) {
    *length = need;
    return Fail(win::ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, text.data(), text.size() * sizeof(char16_t));
  static_cast<char16_t*>(buffer)[text.size()] = u'\0';
  *length = static_cast<DWORD>(text.size() * sizeof(char16_t));
  return win::TRUE;
}

// Header bytes as UTF-16, one unit per byte, as WinHTTP shows them.
std::u16string Widen(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out.push_back(c);
  return out;
}

BOOL AnswerNumber(std::string_view text, bool wide, void* buffer, DWORD* length) {
  // wide selects the 64-bit answer of WINHTTP_QUERY_FLAG_NUMBER64, otherwise 32 bits. The size
  // check comes before parsing, so a size query reports 4 or 8 even for a value that will not
  // parse.
  DWORD need = wide ? 8 : 4;
  if (buffer == nullptr || *length < need) {
    *length = need;
    return Fail(win::ERROR_INSUFFICIENT_BUFFER);
  }
  std::uint64_t n = 0;
  // Only plain digits are accepted; an empty value, a sign or a space gives ERROR_INVALID_DATA.
  if (text.empty()) return Fail(win::ERROR_INVALID_DATA);
  for (char c : text) {
    if (c < '0' || c > '9') return Fail(win::ERROR_INVALID_DATA);
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (wide) {
    std::memcpy(buffer, &n, 8);
  } else {
    // The 32-bit answer keeps the low 32 bits of the parsed value.
    auto v = static_cast<std::uint32_t>(n);
    std::memcpy(buffer, &v, 4);
  }
  *length = need;
  return win::TRUE;
}

}  // namespace

namespace win {

HINTERNET WinHttpOpen(const char16_t* agent, DWORD access_type, const char16_t* proxy,
                      const char16_t* proxy_bypass, DWORD flags) {
  // NAMED_PROXY needs a non-empty proxy list. For DEFAULT_PROXY and NO_PROXY the proxy and bypass
  // arguments are ignored, not stored.
  bool named = access_type == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  if (flags != 0 ||
      (access_type != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY &&
       access_type != WINHTTP_ACCESS_TYPE_NO_PROXY && !named) ||
      (named && (proxy == nullptr || *proxy == u'\0'))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto session = std::make_unique<Session>();
  session->settings.agent = platform::Utf16ToUtf8(Text(agent));
  session->settings.proxy.access = access_type;
  if (named) {
    session->settings.proxy.list = Text(proxy);
    session->settings.proxy.bypass = Text(proxy_bypass);
  }
  return Register(std::move(session));
}

BOOL WinHttpSetTimeouts(HINTERNET handle, int resolve_ms, int connect_ms, int send_ms,
                        int receive_ms) {
  Settings* settings = SettingsOf(handle);
  if (settings == nullptr) return FALSE;
  // All four values are checked before any field changes, so a rejected call leaves the timeouts
  // as they were.
  if (resolve_ms < -1 || connect_ms < -1 || send_ms < -1 || receive_ms < -1) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  auto none_if_negative = [](int v) { return v < 0 ? 0 : v; };
  settings->timeouts.connect = none_if_negative(connect_ms);
  settings->timeouts.send = none_if_negative(send_ms);
  settings->timeouts.receive = none_if_negative(receive_ms);
  return TRUE;
}

HINTERNET WinHttpConnect(HINTERNET session, const char16_t* server, INTERNET_PORT port,
                         DWORD reserved) {
  // The connection copies the session's settings as they are now; the port is kept as given,
  // including 0.
  Session* s = Lookup<Session>(session);
  if (s == nullptr) return nullptr;
  if (server == nullptr || *server == u'\0' || reserved != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto connection = std::make_unique<Connection>();
  connection->settings = s->settings;
  connection->host = platform::Utf16ToUtf8(server);
  connection->port = port;
  return Register(std::move(connection));
}

HINTERNET WinHttpOpenRequest(HINTERNET connect, const char16_t* verb, const char16_t* path,
                             const char16_t* version, const char16_t* referrer,
                             const char16_t* const* accept_types, DWORD flags) {
  Connection* c = Lookup<Connection>(connect);
  if (c == nullptr) return nullptr;
  std::u16string v = Text(version);
  // Only WINHTTP_FLAG_SECURE is accepted, and the version must be empty or exactly "HTTP/1.1".
  if ((flags & ~WINHTTP_FLAG_SECURE) != 0 || (!v.empty() && v != u"HTTP/1.1")) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto request = std::make_unique<Request>();
  request->settings = c->settings;
  request->host = c->host;
  request->secure = (flags & WINHTTP_FLAG_SECURE) != 0;
  // Port 0 takes the scheme's default: 443 with WINHTTP_FLAG_SECURE, otherwise 80. A connection
  // opened on 8443 keeps 8443 either way.
  request->port = c->port != INTERNET_DEFAULT_PORT
                      ? c->port
                      : (request->secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  // A null or empty verb means GET.
  request->verb = verb == nullptr || *verb == u'\0' ? "GET" : platform::Utf16ToUtf8(verb);
  std::string target = platform::Utf16ToUtf8(Text(path));
  // Prepending by concatenation: g++ 12's -Wrestrict misreads insert(0, ...) at -O2.
  if (target.empty() || target.front() != '/') target = '/' + target;
  request->target = platform::internal::EscapeRequestTarget(target);
  if (referrer != nullptr && *referrer != u'\0') {
    request->headers.push_back({"Referer", platform::Utf16ToUtf8(referrer)});
  }
  // Joins the null-terminated array: {"text/html", "application/json", nullptr} gives "text/html,
  // application/json". An array holding only nullptr adds no Accept header.
  if (accept_types != nullptr) {
    std::string accept;
    for (const char16_t* const* t = accept_types; *t != nullptr; ++t) {
      if (!accept.empty()) accept += ", ";
      accept += platform::Utf16ToUtf8(*t);
    }
    if (!accept.empty()) request->headers.push_back({"Accept", accept});
  }
  return Register(std::move(request));
}

BOOL WinHttpAddRequestHeaders(HINTERNET request, const char16_t* headers, DWORD length,
                              DWORD modifiers) {
  Request* r = Lookup<Request>(request);
  if (r == nullptr) return FALSE;
  if (headers == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Parsing and the modifier rules are in ApplyRequestHeaders, which returns 0 or the Win32 code
  // to fail with.
  std::u16string_view text = length == static_cast<DWORD>(-1) ? std::u16string_view(headers)
                                                               : std::u16string_view(headers, length);
  DWORD e = platform::internal::ApplyRequestHeaders(r->headers, text, modifiers);
  return e == 0 ? TRUE : Fail(e);
}

BOOL WinHttpSetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD length) {
  Settings* settings = SettingsOf(handle);
  if (settings == nullptr) return FALSE;
  // WINHTTP_OPTION_PROXY is the only option. The new setting replaces the proxy whole, and a
  // Request reads it at its next send.
  if (option != WINHTTP_OPTION_PROXY) return Fail(ERROR_WINHTTP_INVALID_OPTION);
  if (buffer == nullptr || length < sizeof(WINHTTP_PROXY_INFO)) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  const auto* info = static_cast<const WINHTTP_PROXY_INFO*>(buffer);
  ProxySetting proxy;
  proxy.access = info->dwAccessType;
  if (proxy.access == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    proxy.list = Text(info->lpszProxy);
    proxy.bypass = Text(info->lpszProxyBypass);
    // Checks are made on the local copy, so a rejected call leaves the handle's proxy as it was.
    if (proxy.list.empty()) return Fail(ERROR_INVALID_PARAMETER);
  } else if (proxy.access != WINHTTP_ACCESS_TYPE_NO_PROXY &&
             proxy.access != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  settings->proxy = std::move(proxy);
  return TRUE;
}

BOOL WinHttpSendRequest(HINTERNET request, const char16_t* headers, DWORD headers_length,
                        const void* optional, DWORD optional_length, DWORD total_length,
                        std::uintptr_t /*context*/) {
  Request* r = Lookup<Request>(request);
  if (r == nullptr) return FALSE;
  if (optional_length > 0 && optional == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // Extra headers join the request's own list with ADD, so they stay for later sends of the same
  // handle.
  if (headers != nullptr && headers_length != 0) {
    std::u16string_view text = headers_length == static_cast<DWORD>(-1)
                                   ? std::u16string_view(headers)
                                   : std::u16string_view(headers, headers_length);
    DWORD e = platform::internal::ApplyRequestHeaders(r->headers, text, WINHTTP_ADDREQ_FLAG_ADD);
    if (e != 0) return Fail(e);
  }
  // Cleared before the checks below, so a send that fails leaves no transfer, and WinHttpWriteData
  // or WinHttpReceiveResponse then gives ERROR_WINHTTP_INCORRECT_HANDLE_STATE.
  r->transfer.reset();
  r->answered = false;

  platform::internal::TransferSetup setup;
  setup.verb = r->verb;
  setup.user_agent = r->settings.agent;
  setup.headers = r->headers;
  setup.connect_timeout_ms = r->settings.timeouts.connect;
  // HEAD takes no body, and any length fails. For other verbs the larger of the two lengths wins:
  // total 0 with 12 optional bytes uploads 12, and with both 0 the Content-Length header decides.
  if (r->verb == "HEAD") {
    if (optional_length > 0 || total_length > 0) return Fail(ERROR_INVALID_PARAMETER);
  } else {
    std::uint64_t total = std::max(total_length, optional_length);
    setup.upload_size = total > 0 ? total : DeclaredLength(r->headers);
  }
  // Only a named proxy list is consulted. An empty answer from SelectProxy leaves setup.proxy
  // unset, and a chosen proxy's own name goes through the hosts map.
  if (r->settings.proxy.access == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    std::string proxy = platform::internal::SelectProxy(r->settings.proxy.list,
                                                        r->settings.proxy.bypass, r->secure, r->host);
    if (!proxy.empty()) setup.proxy = MapProxy(proxy);
  }
  setup.url = (r->secure ? "https://" : "http://") + HostForUrl(r->host) + ":" +
              std::to_string(r->port) + r->target;

  auto started = HttpTransfer::Start(setup);
  if (!started.ok()) return Fail(started.code());
  r->transfer = std::move(started.value());
  // Waits until connected (proxy tunnel and TLS included), so connection and certificate failures
  // come back from this call.
  if (DWORD e = r->transfer->WaitConnected(); e != 0) return Fail(e);
  // The optional bytes go out here under the send timeout; the rest of the body must follow
  // through WinHttpWriteData.
  if (optional_length > 0) {
    DWORD e = r->transfer->Write(optional, optional_length, r->settings.timeouts.send);
    if (e != 0) return Fail(e);
  }
  return TRUE;
}

BOOL WinHttpWriteData(HINTERNET request, const void* buffer, DWORD to_write, DWORD* written) {
  Request* r = Lookup<Request>(request);
  if (r == nullptr) return FALSE;
  if (written == nullptr || (buffer == nullptr && to_write > 0)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *written = 0;
  if (!r->transfer || r->answered) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (DWORD e = r->transfer->Write(buffer, to_write, r->settings.timeouts.send); e != 0) {
    return Fail(e);
  }
  *written = to_write;
  return TRUE;
}

// Waits for the response head under the receive timeout; only after it succeeds do header queries
// and body reads work.
BOOL WinHttpReceiveResponse(HINTERNET request, void* reserved) {
  Request* r = Lookup<Request>(request);
  if (r == nullptr) return FALSE;
  if (reserved != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!r->transfer) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  if (DWORD e = r->transfer->WaitResponse(r->settings.timeouts.receive); e != 0) return Fail(e);
  r->answered = true;
  return TRUE;
}

BOOL WinHttpQueryHeaders(HINTERNET request, DWORD info_level, const char16_t* name,
                         void* buffer, DWORD* buffer_length, DWORD* index) {
  Request* r = Lookup<Request>(request);
  if (r == nullptr) return FALSE;
  if (buffer_length == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (!r->answered) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  const platform::internal::ResponseHead& head = r->transfer->response();
  bool number = (info_level & WINHTTP_QUERY_FLAG_NUMBER) != 0;
  bool number64 = (info_level & WINHTTP_QUERY_FLAG_NUMBER64) != 0;
  // The low 16 bits pick the information and the high bits are modifiers: 0x20000013 is
  // WINHTTP_QUERY_STATUS_CODE (19) with WINHTTP_QUERY_FLAG_NUMBER.
  DWORD level = info_level & 0xFFFF;

  std::string value;
  const char* header = nullptr;
  switch (level) {
    case WINHTTP_QUERY_RAW_HEADERS_CRLF:
      // The raw header block is text only, so either number flag makes the query invalid.
      if (number || number64) return Fail(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
      return AnswerText(Widen(head.raw), buffer, buffer_length);
    case WINHTTP_QUERY_STATUS_CODE:
      // The status is turned into decimal text, so the number flags parse it back: 404 becomes
      // "404" and then 404.
      value = std::to_string(head.status);
      break;
    case WINHTTP_QUERY_STATUS_TEXT:
      value = head.reason;
      break;
    case WINHTTP_QUERY_VERSION:
      value = head.version;
      break;
    case WINHTTP_QUERY_CONTENT_TYPE:
      header = "Content-Type";
      break;
    case WINHTTP_QUERY_CONTENT_LENGTH:
      header = "Content-Length";
      break;
    case WINHTTP_QUERY_LOCATION:
      header = "Location";
      break;
    case WINHTTP_QUERY_CUSTOM:
      if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER);
      break;
    default:
      return Fail(ERROR_WINHTTP_INVALID_QUERY_REQUEST);
  }
  // For a named header, *index picks which occurrence (0 is the first). It advances only on
  // success, so a loop until ERROR_WINHTTP_HEADER_NOT_FOUND visits every occurrence.
  if (header != nullptr || level == WINHTTP_QUERY_CUSTOM) {
    std::string wanted = header != nullptr ? header : platform::Utf16ToUtf8(name);
    std::size_t nth = index != nullptr ? *index : 0;
    const auto* field = platform::internal::FindHeader(head.headers, wanted, nth);
    if (field == nullptr) return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
    value = field->value;
  }
  BOOL ok = number || number64 ? AnswerNumber(value, number64, buffer, buffer_length)
                               : AnswerText(Widen(value), buffer, buffer_length);
  if (ok && index != nullptr) ++*index;
  return ok;
}

BOOL WinHttpQueryDataAvailable(HINTERNET request, DWORD* available) {
  Request* r = Lookup<Request>(request);
  if (r == nullptr) return FALSE;
  if (!r->answered) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  std::size_t n = 0;
  if (DWORD e = r->transfer->WaitBody(r->settings.timeouts.receive, &n); e != 0) return Fail(e);
  // available may be null. Counts above 0xFFFFFFFF are clamped, and 0 after success means the body
  // has ended.
  if (available != nullptr) *available = static_cast<DWORD>(std::min<std::size_t>(n, 0xFFFFFFFFu));
  return TRUE;
}

BOOL WinHttpReadData(HINTERNET request, void* buffer, DWORD to_read, DWORD* read) {
  Request* r = Lookup<Request>(request);
  if (r == nullptr) return FALSE;
  if (read == nullptr || (buffer == nullptr && to_read > 0)) return Fail(ERROR_INVALID_PARAMETER);
  *read = 0;
  if (!r->answered) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  // A zero-byte read returns at once without waiting on the transfer.
  if (to_read == 0) return TRUE;
  std::size_t n = 0;
  if (DWORD e = r->transfer->WaitBody(r->settings.timeouts.receive, &n); e != 0) return Fail(e);
  *read = static_cast<DWORD>(r->transfer->Read(buffer, to_read));
  return TRUE;
}

// The handle leaves the live set under the lock before it is deleted, so a second close of the
// same pointer fails with ERROR_INVALID_HANDLE. Closing a session leaves its connections and
// requests usable, because they hold copies of its settings.
BOOL WinHttpCloseHandle(HINTERNET handle) {
  {
    std::lock_guard<std::mutex> lock(LiveMutex());
    if (handle == nullptr || Live().erase(handle) == 0) return Fail(ERROR_INVALID_HANDLE);
  }
  delete handle;
  return TRUE;
}

BOOL WinHttpGetIEProxyConfigForCurrentUser(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
  if (config == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  *config = WINHTTP_CURRENT_USER_IE_PROXY_CONFIG{};
  // The machine description's "proxy" entry wins when present; its fields are copied as given, and
  // empty ones come back as nullptr.
  if (const auto& proxy = platform::Machine::Get().description().proxy) {
    config->fAutoDetect = proxy->auto_detect ? TRUE : FALSE;
    config->lpszAutoConfigUrl = GlobalCopy(platform::Utf8ToUtf16(proxy->auto_config_url));
    config->lpszProxy = GlobalCopy(platform::Utf8ToUtf16(proxy->server));
    config->lpszProxyBypass = GlobalCopy(platform::Utf8ToUtf16(proxy->bypass));
    return TRUE;
  }
  // From the environment only a proxy list and a bypass list come back; auto-detection stays FALSE
  // with no script address, and a bypass is returned only together with a proxy.
  const platform::UserProxyVariables user = platform::ReadUserProxyVariables();
  platform::internal::ProxyLists lists =
      platform::internal::ProxyListsFromEnvironment(user.http, user.https, user.no_proxy);
  config->lpszProxy = GlobalCopy(lists.proxy);
  config->lpszProxyBypass = config->lpszProxy != nullptr ? GlobalCopy(lists.bypass) : nullptr;
  return TRUE;
}

BOOL WinHttpGetProxyForUrl(HINTERNET session, const char16_t* url,
                           WINHTTP_AUTOPROXY_OPTIONS* options, WINHTTP_PROXY_INFO* info) {
  Session* s = Lookup<Session>(session);
  if (s == nullptr) return FALSE;
  // url is checked only for null; the answer comes from the script alone.
  if (url == nullptr || options == nullptr || info == nullptr ||
      (options->dwFlags & (WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL)) == 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  *info = WINHTTP_PROXY_INFO{};
  // No auto-detection service answers on this machine; a script address is the only source.
  if ((options->dwFlags & WINHTTP_AUTOPROXY_CONFIG_URL) == 0) {
    return Fail(ERROR_WINHTTP_AUTODETECTION_FAILED);
  }
  if (options->lpszAutoConfigUrl == nullptr) return Fail(ERROR_INVALID_PARAMETER);

  std::string script_url = platform::Utf16ToUtf8(options->lpszAutoConfigUrl);
  // Only http and https script addresses can be fetched; any other scheme counts as not
  // downloadable.
  if (script_url.rfind("http://", 0) != 0 && script_url.rfind("https://", 0) != 0) {
    return Fail(ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT);
  }
  // setup.proxy is never set here; the script is fetched with the session's agent and timeouts.
  platform::internal::TransferSetup setup;
  setup.url = platform::internal::EscapeRequestTarget(script_url);
  setup.verb = "GET";
  setup.user_agent = s->settings.agent;
  setup.connect_timeout_ms = s->settings.timeouts.connect;
  auto started = HttpTransfer::Start(setup);
  if (!started.ok()) return Fail(ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT);
  HttpTransfer& t = *started.value();
  int receive = s->settings.timeouts.receive;
  // Any status other than 200, like a failed connection or response, counts as a script that
  // cannot be downloaded.
  if (t.WaitConnected() != 0 || t.WaitResponse(receive) != 0 || t.response().status != 200) {
    return Fail(ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT);
  }
  // A script over 1 MiB (1048576 bytes) fails as a bad script, not as a download failure.
  constexpr std::size_t kMaxScript = 1 << 20;
  std::string script;
  for (;;) {
    std::size_t n = 0;
    if (t.WaitBody(receive, &n) != 0) return Fail(ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT);
    // WaitBody reports 0 only at the end of the body, so the loop ends once the whole script is
    // in.
    if (n == 0) break;
    if (script.size() + n > kMaxScript) return Fail(ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT);
    std::size_t old = script.size();
    script.resize(old + n);
    t.Read(script.data() + old, n);
  }
  auto list = platform::internal::ProxyListFromScript(script);
  // ProxyListFromScript's failure code is passed on as it is. An empty list is a direct-only
  // answer, reported as NO_PROXY with no strings.
  if (!list.ok()) return Fail(list.code());
  if (list->empty()) {
    info->dwAccessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  } else {
    info->dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info->lpszProxy = GlobalCopy(*list);
  }
  return TRUE;
}

}  // namespace win
