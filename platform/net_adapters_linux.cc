// Host side of the adapter list: /sys/class/net.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/internal/net_adapters_host.h"

namespace platform::internal {
namespace {

std::string ReadLine(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::vector<AdapterFacts> HostAdapters() {
  namespace fs = std::filesystem;
  std::vector<AdapterFacts> out;
  std::error_code ec;
  for (fs::directory_iterator it("/sys/class/net", ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path dir = it->path();
    std::string arp_type = ReadLine(dir / "type");
    if (arp_type == "772") continue;  // loopback
    AdapterFacts a;
    a.name = dir.filename().string();
    a.description = a.name;
    a.mac = ParseMac(ReadLine(dir / "address")).value_or(std::vector<std::uint8_t>{});
    std::error_code probe;
    if (fs::exists(dir / "wireless", probe) || fs::exists(dir / "phy80211", probe)) {
      a.type = win::IF_TYPE_IEEE80211;
    } else if (arp_type == "1") {
      a.type = win::MIB_IF_TYPE_ETHERNET;
    } else if (arp_type == "512") {
      a.type = win::MIB_IF_TYPE_PPP;
    } else {
      a.type = win::MIB_IF_TYPE_OTHER;
    }
    try {
      a.index = static_cast<win::DWORD>(std::stoul(ReadLine(dir / "ifindex")));
    } catch (const std::exception&) {
      a.index = 0;
    }
    out.push_back(std::move(a));
  }
  std::sort(out.begin(), out.end(), [](const AdapterFacts& x, const AdapterFacts& y) { return x.name < y.name; });
  return out;
}

}  // namespace platform::internal
