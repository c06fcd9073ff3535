// The user's proxy variables, taken as WinHTTP takes a proxy (platform/internal/proxy_rules.h).
#include <string>

#include "platform/internal/proxy_rules.h"
#include "platform/text.h"

namespace platform::internal {
namespace {

// The one refusal reason for malformed values, kept free of the variable's own text.
constexpr char kNotAProxy[] = "not a proxy at a host and port";

// Only spaces and tabs; other control characters are refused later rather than trimmed.
std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsHostName(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (!IsAlnum(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

// Accepts hex digits, colons and dots for an embedded IPv4 part; it checks characters only, not
// the address's shape.
bool IsIpv6Literal(std::string_view inner) {
  if (inner.empty()) return false;
  for (char c : inner) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != ':' && c != '.') return false;
  }
  return true;
}

// A scheme the log may name as it is written: short, and only what a scheme may hold.
bool IsNameableScheme(std::string_view scheme) {
  if (scheme.empty() || scheme.size() > 16) return false;
  for (char c : scheme) {
    if (!IsAlnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Five digits at most keeps value well inside unsigned before the range check; leading zeros pass
// ("080" is 80) while "0" and "65536" are refused.
std::optional<std::uint16_t> ParsePort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// A refusal has no server and a reason; an empty ProxySetting, with neither, means no proxy was
// set.
ProxySetting Refused(std::string why) { return ProxySetting{std::nullopt, std::move(why)}; }

}  // namespace

// An IPv6 host keeps its brackets, giving "[::1]:3128".
std::string ProxyServer::HostPort() const { return host + ":" + std::to_string(port); }

std::string ProxyServer::Url() const {
  return std::string(tls ? "https://" : "http://") + (userinfo.empty() ? "" : userinfo + "@") + HostPort();
}

ProxySetting ParseProxySetting(std::string_view value) {
  value = TrimBlanks(value);
  if (value.empty()) return {};
  for (char c : value) {
    // Any space, control character or DEL inside the value refuses it whole.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return Refused(kNotAProxy);
  }
  ProxyServer server;
  if (const std::size_t sep = value.find("://"); sep != std::string_view::npos) {
    // The scheme compares without case; a value with no scheme is taken as http.
    const std::string scheme = AsciiLower(value.substr(0, sep));
    if (scheme == "https") {
      server.tls = true;
    } else if (scheme != "http") {
      return Refused(IsNameableScheme(scheme) ? "a " + scheme + ":// proxy" : kNotAProxy);
    }
    value.remove_prefix(sep + 3);
  }
  // A path after the host (a socket's, or anything else) is no place WinHTTP goes.
  std::string_view authority = value;
  if (const std::size_t slash = value.find('/'); slash != std::string_view::npos) {
    // Only one trailing slash is allowed: "h:3128/" passes, "h:3128/x" is refused.
    if (slash + 1 != value.size()) return Refused(kNotAProxy);
    authority = value.substr(0, slash);
  }
  // The last '@' splits, so one in a password stays in userinfo: "u:p@w@h" gives userinfo "u:p@w"
  // and host "h".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (at == 0) return Refused(kNotAProxy);
    server.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  bool has_port = false;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    // close is at least 1 here since the first character is '['; after ']' only nothing or ":port"
    // may follow.
    if (close == std::string_view::npos || !IsIpv6Literal(authority.substr(1, close - 1))) return Refused(kNotAProxy);
    server.host = std::string(authority.substr(0, close + 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Refused(kNotAProxy);
      port = rest.substr(1);
      has_port = true;
    }
  } else {
    const std::size_t colon = authority.find(':');
    const std::string_view host = authority.substr(0, colon);
    // An empty host, as in ":3128", fails here; "h:" gives an empty port, which ParsePort refuses.
    if (!IsHostName(host)) return Refused(kNotAProxy);
    server.host = std::string(host);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      has_port = true;
    }
  }
  if (has_port) {
    const std::optional<std::uint16_t> number = ParsePort(port);
    if (!number) return Refused(kNotAProxy);
    server.port = *number;
  } else {
    // Without a port, the scheme's default is used: 443 for https, 80 otherwise.
    server.port = server.tls ? 443 : 80;
  }
  return ProxySetting{std::move(server), {}};
}

}  // namespace platform::internal
