// What the user's proxy variables may name: an HTTP proxy at a host and port, as WinHTTP
// takes one; anything else is not taken, and the request goes direct.
#include <gtest/gtest.h>

#include <string>

#include "platform/internal/proxy_rules.h"

namespace {

using platform::internal::ParseProxySetting;
using platform::internal::ProxySetting;

TEST(ProxySettingRule, TakesOnlyAnHttpProxyAtAHostAndPort) {
  struct Case {
    const char* value;
    const char* url;      // libcurl's form; "" when not taken
    const char* hostport; // WinHTTP's form
    const char* refused;
  };
  const Case cases[] = {
      // Taken.
      {"http://proxy.corp:3128", "http://proxy.corp:3128", "proxy.corp:3128", ""},
      {"http://proxy.corp:3128/", "http://proxy.corp:3128", "proxy.corp:3128", ""},
      {"  HTTP://Proxy.Corp:3128 ", "http://Proxy.Corp:3128", "Proxy.Corp:3128", ""},
      {"https://proxy.corp:8443", "https://proxy.corp:8443", "proxy.corp:8443", ""},
      {"proxy.corp:3128", "http://proxy.corp:3128", "proxy.corp:3128", ""},
      {"http://proxy.corp", "http://proxy.corp:80", "proxy.corp:80", ""},
      {"https://proxy.corp", "https://proxy.corp:443", "proxy.corp:443", ""},
      {"http://user:pw@127.0.0.1:8080", "http://user:pw@127.0.0.1:8080", "127.0.0.1:8080", ""},
      {"http://[::1]:3128", "http://[::1]:3128", "[::1]:3128", ""},
      {"http://[::1]", "http://[::1]:80", "[::1]:80", ""},
      // Not what WinHTTP takes: SOCKS, and a socket's path with it.
      {"socks5h://localhost/run/root-only/x.sock", "", "", "a socks5h:// proxy"},
      {"socks5://127.0.0.1:1080", "", "", "a socks5:// proxy"},
      {"SOCKS4A://127.0.0.1:1080", "", "", "a socks4a:// proxy"},
      {"socks4://127.0.0.1:1080", "", "", "a socks4:// proxy"},
      // A path after an HTTP proxy's host names no proxy either.
      {"http://localhost/run/root-only/x.sock", "", "", "not a proxy at a host and port"},
      {"localhost/x.sock", "", "", "not a proxy at a host and port"},
      // What does not parse.
      {"http://", "", "", "not a proxy at a host and port"},
      {"http://:3128", "", "", "not a proxy at a host and port"},
      {"http://proxy:0", "", "", "not a proxy at a host and port"},
      {"http://proxy:65536", "", "", "not a proxy at a host and port"},
      {"http://proxy:31x8", "", "", "not a proxy at a host and port"},
      {"http://proxy:", "", "", "not a proxy at a host and port"},
      {"http://@proxy:1", "", "", "not a proxy at a host and port"},
      {"http://[::1", "", "", "not a proxy at a host and port"},
      {"http://[zz]:1", "", "", "not a proxy at a host and port"},
      {"http://[::1]x", "", "", "not a proxy at a host and port"},
      {"http://pro xy:1", "", "", "not a proxy at a host and port"},
      {"http://proxy:1?x", "", "", "not a proxy at a host and port"},
      {"http://proxy\n:1", "", "", "not a proxy at a host and port"},
      // A scheme the log would not name as written.
      {"so\x01cks://p:1", "", "", "not a proxy at a host and port"},
      {"averyveryverylongscheme://p:1", "", "", "not a proxy at a host and port"},
      // Nothing set.
      {"", "", "", ""},
      {"   ", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const ProxySetting setting = ParseProxySetting(c.value);
    EXPECT_EQ(setting.server ? setting.server->Url() : "", c.url);
    EXPECT_EQ(setting.server ? setting.server->HostPort() : "", c.hostport);
    EXPECT_EQ(setting.refused, c.refused);
  }
}

}  // namespace
