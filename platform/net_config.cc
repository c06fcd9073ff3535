#include "platform/net_config.h"

#include <fstream>
#include <sstream>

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
  const Machine& m = Machine::Get();
  const nlohmann::json* hosts = m.Hosts();
  if (hosts == nullptr) return out;
  for (auto it = hosts->begin(); it != hosts->end(); ++it) {
    const std::string& key = it.key();
    size_t colon = key.rfind(':');
    if (colon == std::string::npos) m.Malformed("/hosts/" + key, "keys are \"name:port\"");
    if (!it.value().is_string()) m.Malformed("/hosts/" + key, "expected \"address:port\"");
    out.push_back(key + ":" + it.value().get<std::string>());
  }
  return out;
}

}  // namespace platform
