/*
 * Builds the network settings clients use from the host and the machine: a CA bundle made of the
 * first readable system bundle plus the machine's extra CA file, connect-to entries from the
 * description's hosts map, and the user's proxy variables from the environment. Proxy texts go
 * through ParseProxySetting. Its server gives UserProxyUrl's answer, and its refused text feeds
 * the RefusedUserProxies log line. Each call rereads files and the environment; nothing is cached
 * here.
 */
#include "platform/net_config.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/internal/machine_description.h"
#include "platform/internal/proxy_rules.h"
#include "platform/machine.h"

namespace platform {
namespace {

// Reads the whole file in binary; a file that cannot be opened gives an empty text, just as an
// empty file does.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

// Only the first system bundle with any content is used; later bundles are not appended to it.
std::string TrustedCaPem() {
  static const char* const kSystemBundles[] = {"/etc/ssl/certs/ca-certificates.crt",
                                               "/etc/pki/tls/certs/ca-bundle.crt"};
  std::string pem;
  for (const char* bundle : kSystemBundles) {
    pem = Slurp(bundle);
    if (!pem.empty()) break;
  }
  if (auto extra = Machine::Get().CaFile()) {
    std::string more = Slurp(*extra);
    // The newline keeps the extra file's first PEM line from joining the system bundle's last
    // line.
    if (!pem.empty() && pem.back() != '\n') pem.push_back('\n');
    pem += more;
  }
  return pem;
}

std::vector<std::string> ConnectToEntries() {
  std::vector<std::string> out;
  const auto& hosts = Machine::Get().description().hosts;
  if (!hosts) return out;
  // Joined with a single colon, so the four-part form relies on from and to each carrying its own
  // port.
  for (const internal::HostMapping& mapping : *hosts) out.push_back(mapping.from + ":" + mapping.to);
  return out;
}

UserProxyVariables ReadUserProxyVariables() {
  UserProxyVariables v;
  v.http = Variable("http_proxy");
  v.https = Variable("https_proxy");
  // The upper-case name is read only when https_proxy is empty, and https_name records which
  // variable gave the value.
  if (v.https.empty()) {
    v.https = Variable("HTTPS_PROXY");
    if (!v.https.empty()) v.https_name = "HTTPS_PROXY";
  }
  v.no_proxy = Variable("no_proxy");
  if (v.no_proxy.empty()) v.no_proxy = Variable("NO_PROXY");
  return v;
}

std::string UserProxyUrl(bool https) {
  const UserProxyVariables v = ReadUserProxyVariables();
  const internal::ProxySetting setting = internal::ParseProxySetting(https ? v.https : v.http);
  return setting.server ? setting.server->Url() : std::string();
}

std::string RefusedUserProxies() {
  const UserProxyVariables v = ReadUserProxyVariables();
  std::string line;
  auto tell = [&](const char* name, const std::string& value) {
    const internal::ProxySetting setting = internal::ParseProxySetting(value);
    if (setting.refused.empty()) return;
    if (!line.empty()) line += "; ";
    line += std::string(name) + " is " + setting.refused;
  };
  tell("http_proxy", v.http);
  // Passing https_name reports a value taken from HTTPS_PROXY under that name rather than under
  // https_proxy.
  tell(v.https_name, v.https);
  if (line.empty()) return line;
  return "proxy settings not taken: " + line +
         " (only an http:// or https:// proxy at a host and port is); those connections go direct";
}

}  // namespace platform
