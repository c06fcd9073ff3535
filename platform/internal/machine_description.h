// File: platform/internal/machine_description.h
//
// machine.json read whole and checked whole, into the typed description that every service
// reads: the text must be JSON (a number too large for a double is not, nor a text nested
// deeper than platform::kMaxJsonDepth), the top an object, and every field the layer knows
// of the type and range README.md ("machine.json") gives it. Unknown fields are left alone.
// Each field's rule is written once, in ParseDescription; the services take the typed values
// and have nothing left to check, so a description that loads can never stop the program
// later, on whatever thread a service first reads it. A service that comes to read a new
// field adds it here.
//
// Everywhere, null reads as absent, except where a field below says what null means.
//
// Pure functions of the text; the fuzz target machine_json drives ParseDescription.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internal/net_adapters_host.h"
#include "platform/internal/registry_rules.h"
#include "platform/path.h"
#include "platform/storage.h"

namespace platform::internal {

// How a storage query answers: with its value, with a failure, or with a reply shorter than asked.
enum class Reply { kAnswer, kFail, kShort };

template <typename T>
struct Query {
  Reply reply = Reply::kFail;
  T value{};
  bool operator==(const Query&) const = default;
};

// One entry of "drives". Storage facts left out (nullopt, false) come from the host.
struct DriveDescription {
  std::optional<std::string> path;  // host folder as written
  std::uint32_t type = win::DRIVE_FIXED;
  bool open_fails = false;       // "open": "fail"
  bool disk_open_fails = false;  // "disk_open": "fail"
  std::optional<Reply> device_number;
  std::optional<Query<std::uint64_t>> free_bytes;
  std::optional<std::uint64_t> total_bytes;
  std::optional<std::uint32_t> disk;  // fixed and removable drives only
  // A refused reply (kFail, kShort) names no bus: the host's stands behind it.
  std::optional<Query<win::STORAGE_BUS_TYPE>> bus;
  std::optional<Query<bool>> trim;
  std::optional<Query<bool>> seek_penalty;
  std::optional<Query<std::uint16_t>> rotation_rate;
  std::optional<Reply> smart;  // true answers, false fails
  std::optional<std::uint8_t> ide_device_map;
  std::optional<std::string> vendor, model, serial, firmware, descriptor_serial;
  bool operator==(const DriveDescription&) const = default;
};

// One entry of "hosts".
struct HostMapping {
  std::string from;  // "name:port", as written
  std::string to;    // "address:port", as written
  std::string address;
  std::uint16_t port = 0;  // 1 to 65535
  bool operator==(const HostMapping&) const = default;
};

// One entry of "registry"."deny_values".
struct DeniedValue {
  KeyPath key;
  std::u16string folded_name;
  bool operator==(const DeniedValue&) const = default;
};

struct ProxyDescription {
  bool auto_detect = false;
  std::string auto_config_url, server, bypass;
  bool operator==(const ProxyDescription&) const = default;
};

struct ScreenDescription {
  std::optional<std::uint32_t> width, height, dpi, dpi_x, dpi_y;  // 0 to 1000000
  bool device_context = true;
  bool operator==(const ScreenDescription&) const = default;
};

struct MachineDescription {
  // Storage and paths. Keyed by upper-case letter; nullopt: the drive is removed.
  std::map<char, std::optional<DriveDescription>> drives;
  // Disk numbers (nullopt: none) behind each SCSI port.
  std::map<std::uint32_t, std::vector<std::optional<std::uint32_t>>> scsi_ports;
  std::optional<std::int64_t> ansi_code_page;
  std::optional<std::string> user_name;
  // "profile", "temp", ...: a Windows path, or nullopt when null (the query fails).
  std::map<std::string, std::optional<std::string>, std::less<>> folders;
  std::optional<bool> open_urls;
  std::vector<KeyPath> registry_deny;
  std::vector<DeniedValue> registry_deny_values;

  // System queries.
  std::optional<std::string> cpu_brand;
  std::optional<std::uint16_t> arch;
  std::optional<std::uint32_t> processors;  // 1 to 64
  std::optional<std::uint32_t> windows_major, windows_minor, windows_build;
  // Absent: the host's; nullopt inside: null, the part cannot be read.
  std::optional<std::optional<std::string>> locale_language, locale_country;
  std::optional<std::uint64_t> memory_bytes;                // at least 1, at most 2^63 - 1
  std::optional<Query<std::uint64_t>> installed_memory_kib;  // kFail: "fail"
  std::vector<std::string> missing_modules, missing_exports;
  bool com_init_fails = false, com_guid_fails = false, dpi_awareness_fails = false;
  bool crypt_acquire_fails = false, crypt_gen_random_fails = false, crypt_release_fails = false;
  bool redirection_trust_fails = false;  // the policy is refused as a Windows without it does

  // Display.
  ScreenDescription screen;
  std::optional<std::vector<std::string>> display_adapters;  // null entries: ""

  // Network.
  // Each adapter with what it leaves out filled in: "{adapter-i}", its name, no address,
  // Ethernet, index i + 1.
  std::optional<std::vector<AdapterFacts>> network_adapters;
  // Per LANA: its adapter address, or nullopt ("fail" or null) when the query fails.
  std::optional<std::vector<std::optional<std::vector<std::uint8_t>>>> netbios;
  std::optional<std::string> ca_file;
  std::optional<ProxyDescription> proxy;
  std::optional<std::vector<HostMapping>> hosts;  // in key order

  // Window kit.
  bool ui_trace = false;
  std::optional<std::string> ui_screenshots;

  bool operator==(const MachineDescription&) const = default;
};

// Where a description goes wrong: the field as a JSON pointer ("/" for the whole) and what
// is wrong with it.
struct DescriptionProblem {
  std::string field;
  std::string what;
};

// The description, or the first problem found (field order, depth first) and an empty one.
struct CheckedDescription {
  MachineDescription value;
  std::optional<DescriptionProblem> problem;
};

CheckedDescription ParseDescription(std::string_view text);

}  // namespace platform::internal
