#include "platform/net_config.h"

#include <fstream>
#include <sstream>

#include "platform/internal/machine_description.h"
#include "platform/machine.h"

namespace platform {
namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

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
    if (!pem.empty() && pem.back() != '\n') pem.push_back('\n');
    pem += more;
  }
  return pem;
}

std::vector<std::string> ConnectToEntries() {
  std::vector<std::string> out;
  const auto& hosts = Machine::Get().description().hosts;
  if (!hosts) return out;
  for (const internal::HostMapping& mapping : *hosts) out.push_back(mapping.from + ":" + mapping.to);
  return out;
}

}  // namespace platform
