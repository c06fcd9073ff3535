// File: platform/internal/net_adapters_host.h
//
// The network adapters of the real host, for machines that do not describe theirs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net_adapters.h"

namespace platform::internal {

struct AdapterFacts {
  std::string name;
  std::string description;
  std::vector<std::uint8_t> mac;  // at most MAX_ADAPTER_ADDRESS_LENGTH bytes
  win::UINT type = win::MIB_IF_TYPE_ETHERNET;
  win::DWORD index = 0;
  bool operator==(const AdapterFacts&) const = default;
};

// /sys/class/net without loopback, sorted by name.
std::vector<AdapterFacts> HostAdapters();

// "00-1A-2B-3C-4D-5E", "00:1a:2b:3c:4d:5e" or "001a2b3c4d5e"; nullopt when malformed or
// longer than MAX_ADAPTER_ADDRESS_LENGTH bytes.
std::optional<std::vector<std::uint8_t>> ParseMac(std::string_view text);

}  // namespace platform::internal
