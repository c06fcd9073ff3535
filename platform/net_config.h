// File: platform/net_config.h
//
// What the machine says about reaching servers, in the forms TLS and HTTP clients take:
// the trusted CA certificates (the host's system store plus machine.json "ca_file") and the
// "hosts" map as connect-to entries ("name:port:address:port"). Clients always verify the
// peer and its host name against these. And what the user's proxy variables say, as WinHTTP
// takes a proxy (platform/internal/proxy_rules.h).
//
// Thread-safety: any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

// PEM text of every trusted CA: the system bundle followed by the machine's extra CA file.
// Empty only when neither can be read.
std::string TrustedCaPem();

// One "name:port:address:port" entry per hosts-map line.
std::vector<std::string> ConnectToEntries();

// The user's proxy variables, as libcurl reads them: http_proxy for http, https_proxy (else
// HTTPS_PROXY) for https, no_proxy (else NO_PROXY). Upper-case HTTP_PROXY is left alone, as
// libcurl does: CGI programs get it from requests. Empty when unset.
struct UserProxyVariables {
  std::string http;
  std::string https;
  const char* https_name = "https_proxy";  // the one `https` came from
  std::string no_proxy;
};
UserProxyVariables ReadUserProxyVariables();

// The proxy a request of that scheme takes from them, in libcurl's form for CURLOPT_PROXY:
// "http://host:port" or "https://host:port", or "" for a direct connection, also when the
// variable names what is not taken. A client that sets this explicitly leaves libcurl no
// proxy to pick on its own; no_proxy still applies (libcurl reads it for the proxy it is given).
std::string UserProxyUrl(bool https);

// One line for a log naming each proxy variable that is set but not taken, and why
// ("https_proxy is a socks5h:// proxy, ..."); empty when there is none.
std::string RefusedUserProxies();

}  // namespace platform
