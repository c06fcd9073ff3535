// File: platform/internal/proxy_rules.h
//
// What the user's proxy variables (http_proxy, https_proxy, HTTPS_PROXY) may name: what
// WinHTTP takes, an HTTP proxy at a host and a port, written "http://host:port",
// "https://host:port" or "host:port" (an optional "user:password@" before the host, an
// optional "/" after the port; no port is 80 for http, 443 for https). Any other scheme
// (socks4, socks5, socks5h: libcurl would take those, and a socket path such as
// "socks5h://localhost/folder/x.sock" with them) or anything that does not parse is not
// taken: the request goes direct, as WinHTTP ignores such settings. Pure; shared by every
// libcurl handle of the product that honours the environment (the WinHTTP stand-in,
// platform/winhttp_rules.cc, and the downloader, through platform/net_config.h), which set
// the proxy explicitly from it so that libcurl never picks one on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::internal {

struct ProxyServer {
  bool tls = false;      // "https://": the connection to the proxy is TLS
  std::string userinfo;  // "user:password", as written; empty when none
  std::string host;      // a name, an IPv4 address, or an IPv6 address in brackets
  std::uint16_t port = 0;

  // "host:port", WinHTTP's form in a proxy list.
  std::string HostPort() const;
  // "http://[userinfo@]host:port" or "https://...", libcurl's form.
  std::string Url() const;
};

// A variable's value as taken: the server, or why it is not taken (for one log line; it never
// repeats the value, which may hold a password). Both empty for an empty value.
struct ProxySetting {
  std::optional<ProxyServer> server;
  std::string refused;  // "a socks5h:// proxy", "not a proxy at a host and port"
};
ProxySetting ParseProxySetting(std::string_view value);

}  // namespace platform::internal
