// machine.json checked whole; see platform/internal/machine_description.h. The rules are
// the ones the services apply when they read a field, with the same texts, so a field is
// refused here exactly when its reader would have stopped the program.
#include "platform/internal/machine_description.h"

#include <climits>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/internal/net_adapters_host.h"
#include "platform/internal/registry_rules.h"
#include "platform/internal/storage_model.h"
#include "platform/path.h"
#include "platform/text.h"

namespace platform::internal {
namespace {

using Json = nlohmann::json;

// Thrown by the rules below, caught by ParseDescription: the walk ends at the first problem.
struct Refused {
  DescriptionProblem problem;
};

[[noreturn]] void Refuse(std::string field, std::string what) {
  throw Refused{{std::move(field), std::move(what)}};
}

// Records where the parser is, so that a text that is not JSON is refused with the field
// it broke off in. Builds nothing; the description is parsed again once it is known good.
class PositionSax final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  bool start_object(std::size_t) override {
    levels_.push_back(Level{});
    return true;
  }
  bool key(string_t& key) override {
    levels_.back().key = key;
    levels_.back().keyed = true;
    return true;
  }
  bool end_object() override { return End(); }
  bool start_array(std::size_t) override {
    Level level;
    level.array = true;
    levels_.push_back(level);
    return true;
  }
  bool end_array() override { return End(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    field_ = Pointer();
    return false;
  }

  const std::string& error() const { return error_; }
  const std::string& field() const { return field_; }

 private:
  struct Level {
    bool array = false;
    std::size_t index = 0;
    std::string key;
    bool keyed = false;
  };

  bool Value() {
    if (!levels_.empty() && levels_.back().array) ++levels_.back().index;
    return true;
  }
  bool End() {
    levels_.pop_back();
    return Value();
  }
  std::string Pointer() const {
    std::string out;
    for (const Level& level : levels_) {
      if (level.array) {
        out += "/" + std::to_string(level.index);
      } else if (level.keyed) {
        out += "/" + level.key;
      }
    }
    return out.empty() ? "/" : out;
  }

  std::vector<Level> levels_;
  std::string error_;
  std::string field_;
};

// A member, or nullptr when absent or null: null reads as absent everywhere.
const Json* Member(const Json& object, const std::string& key) {
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// The typed rules of Machine's reads, with their texts.
void ExpectKind(const Json& v, const std::string& field, bool ok, const char* expected) {
  if (!ok) Refuse(field, std::string(expected) + ", found " + v.type_name());
}
const Json* Object(const Json& parent, const std::string& field, const std::string& key) {
  const Json* v = Member(parent, key);
  if (v != nullptr) ExpectKind(*v, field, v->is_object(), "expected an object");
  return v;
}
const Json* Array(const Json& parent, const std::string& field, const std::string& key) {
  const Json* v = Member(parent, key);
  if (v != nullptr) ExpectKind(*v, field, v->is_array(), "expected an array");
  return v;
}
const Json* String(const Json& parent, const std::string& field, const std::string& key) {
  const Json* v = Member(parent, key);
  if (v != nullptr) ExpectKind(*v, field, v->is_string(), "expected a string");
  return v;
}
void Boolean(const Json& parent, const std::string& field, const std::string& key) {
  const Json* v = Member(parent, key);
  if (v != nullptr) ExpectKind(*v, field, v->is_boolean(), "expected true or false");
}
const Json* Integer(const Json& parent, const std::string& field, const std::string& key) {
  const Json* v = Member(parent, key);
  if (v != nullptr) ExpectKind(*v, field, v->is_number_integer(), "expected an integer");
  return v;
}
// An integer within [low, high] when given; `what` words the range as its service does.
void IntegerIn(const Json& parent, const std::string& field, const std::string& key, std::int64_t low,
               std::int64_t high, const std::string& what) {
  const Json* v = Integer(parent, field, key);
  if (v == nullptr) return;
  // Unsigned values past INT64_MAX are out of every range here.
  bool in = v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)
                ? false
                : v->get<std::int64_t>() >= low && v->get<std::int64_t>() <= high;
  if (!in) Refuse(field, what);
}

// Named members of an object field, each of one kind.
template <typename Rule>
void Each(const Json* object, const std::string& field, std::initializer_list<const char*> keys, Rule rule) {
  if (object == nullptr) return;
  for (const char* key : keys) rule(*object, field + "/" + key, key);
}

// An array's entries, each a string or null.
void Strings(const Json* list, const std::string& field) {
  if (list == nullptr) return;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Json& entry = (*list)[i];
    if (!entry.is_null()) ExpectKind(entry, field + "/" + std::to_string(i), entry.is_string(), "expected a string");
  }
}

// The storage facts' words: "fail", "short", or either.
bool IsWord(const Json& v, const char* word) { return v.is_string() && v.get_ref<const std::string&>() == word; }
bool IsReplyWord(const Json& v) { return IsWord(v, "fail") || IsWord(v, "short"); }
bool UnsignedUpTo(const Json& v, std::uint64_t max) {
  return v.is_number_unsigned() && v.get<std::uint64_t>() <= max;
}
std::string UpTo(std::uint64_t max) { return "expected an integer from 0 to " + std::to_string(max); }

void CheckDrive(const Json& drive, const std::string& field) {
  String(drive, field + "/path", "path");
  std::uint32_t type = win::DRIVE_FIXED;
  if (const Json* word = String(drive, field + "/type", "type")) {
    std::optional<std::uint32_t> named = DriveTypeNamed(word->get_ref<const std::string&>());
    if (!named) Refuse(field + "/type", "expected one of fixed, removable, remote, cdrom, ramdisk, unknown");
    type = *named;
  }
  auto fact = [&](const char* key, auto ok, const std::string& what) {
    const Json* v = Member(drive, key);
    if (v != nullptr && !ok(*v)) Refuse(field + "/" + key, what);
  };
  const std::string flag = "expected true, false, \"fail\" or \"short\"";
  fact("open", [](const Json& v) { return IsWord(v, "fail"); }, "expected \"fail\"");
  fact("disk_open", [](const Json& v) { return IsWord(v, "fail"); }, "expected \"fail\"");
  fact("device_number", IsReplyWord, "expected \"fail\" or \"short\"");
  fact("free_bytes", [](const Json& v) { return IsWord(v, "fail") || v.is_number_unsigned(); }, UpTo(UINT64_MAX));
  fact("total_bytes", [](const Json& v) { return v.is_number_unsigned(); }, UpTo(UINT64_MAX));
  if (Member(drive, "disk") != nullptr && type != win::DRIVE_FIXED && type != win::DRIVE_REMOVABLE) {
    Refuse(field + "/disk", "only fixed and removable drives lie on a disk");
  }
  fact("disk", [](const Json& v) { return UnsignedUpTo(v, UINT32_MAX); }, UpTo(UINT32_MAX));
  fact("bus",
       [](const Json& v) {
         return IsReplyWord(v) || (v.is_string() && BusNames().count(v.get_ref<const std::string&>()) != 0);
       },
       "expected a bus name (sata, nvme, usb, ...), \"fail\" or \"short\"");
  for (const char* key : {"trim", "seek_penalty", "smart"}) {
    fact(key, [](const Json& v) { return IsReplyWord(v) || v.is_boolean(); }, flag);
  }
  fact("rotation_rate", [](const Json& v) { return IsReplyWord(v) || UnsignedUpTo(v, 0xFFFF); }, UpTo(0xFFFF));
  fact("ide_device_map", [](const Json& v) { return UnsignedUpTo(v, 0xFF); }, UpTo(0xFF));
  for (const char* key : {"vendor", "model", "serial", "firmware", "descriptor_serial"}) {
    fact(key, [](const Json& v) { return v.is_string(); }, "expected a string");
  }
}

void CheckDrives(const Json& root) {
  const Json* drives = Object(root, "/drives", "drives");
  if (drives == nullptr) return;
  for (auto it = drives->begin(); it != drives->end(); ++it) {
    const std::string& key = it.key();
    std::string field = "/drives/" + key;
    char c = key.size() == 1 ? key[0] : '\0';
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) Refuse(field, "drive keys are single letters");
    if (it.value().is_null()) continue;  // the drive is removed
    ExpectKind(it.value(), field, it.value().is_object(), "expected an object");
    CheckDrive(it.value(), field);
  }
}

void CheckHosts(const Json& root) {
  const Json* hosts = Object(root, "/hosts", "hosts");
  if (hosts == nullptr) return;
  for (auto it = hosts->begin(); it != hosts->end(); ++it) {
    std::string field = "/hosts/" + it.key();
    if (it.key().rfind(':') == std::string::npos) Refuse(field, "keys are \"name:port\"");
    if (!it.value().is_string()) Refuse(field, "expected \"address:port\"");
    const std::string& target = it.value().get_ref<const std::string&>();
    std::size_t colon = target.rfind(':');
    if (colon == std::string::npos || colon == 0) Refuse(field, "expected \"address:port\"");
    if (!ParseHostTarget(target)) Refuse(field, "port must be 1..65535");
  }
}

void CheckRegistryKey(const std::string& text, const std::string& field) {
  StatusOr<RootedKey> rooted = ParseRootedKey(Utf8ToUtf16(text));
  if (!rooted.ok()) Refuse(field, "unknown registry root");
  if (!SplitKeyPath(rooted->sub_key).ok()) Refuse(field, "malformed registry key path");
}

void CheckRegistry(const Json& root) {
  const Json* registry = Object(root, "/registry", "registry");
  if (registry == nullptr) return;
  if (const Json* deny = Array(*registry, "/registry/deny", "deny")) {
    for (std::size_t i = 0; i < deny->size(); ++i) {
      std::string field = "/registry/deny/" + std::to_string(i);
      const Json& entry = (*deny)[i];
      if (!entry.is_string()) Refuse(field, "expected a registry key text");
      CheckRegistryKey(entry.get<std::string>(), field);
    }
  }
  if (const Json* deny = Array(*registry, "/registry/deny_values", "deny_values")) {
    for (std::size_t i = 0; i < deny->size(); ++i) {
      std::string field = "/registry/deny_values/" + std::to_string(i);
      const Json& entry = (*deny)[i];
      if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_string() || !entry.contains("name") ||
          !entry["name"].is_string()) {
        Refuse(field, "expected {\"key\": text, \"name\": text}");
      }
      CheckRegistryKey(entry["key"].get<std::string>(), field);
    }
  }
}

void CheckSystem(const Json& root) {
  String(root, "/cpu_brand", "cpu_brand");
  IntegerIn(root, "/arch", "arch", 0, 0xFFFF, "expected an integer from 0 to 65535");
  IntegerIn(root, "/processors", "processors", 1, 64, "expected an integer from 1 to 64");
  if (const Json* windows = Object(root, "/windows", "windows")) {
    IntegerIn(*windows, "/windows/major", "major", 0, 0xFFFF, "expected an integer from 0 to 65535");
    IntegerIn(*windows, "/windows/minor", "minor", 0, 0xFFFF, "expected an integer from 0 to 65535");
    IntegerIn(*windows, "/windows/build", "build", 0, 0x0FFFFFFF, "expected an integer from 0 to 268435455");
  }
  Each(Object(root, "/locale", "locale"), "/locale", {"language", "country"}, String);
  IntegerIn(root, "/memory_bytes", "memory_bytes", 1, INT64_MAX, "expected a positive integer");
  if (const Json* kib = Member(root, "installed_memory_kib"); kib != nullptr && !IsWord(*kib, "fail") &&
                                                             !kib->is_number_unsigned()) {
    Refuse("/installed_memory_kib", "expected an integer or \"fail\"");
  }
  Strings(Array(root, "/missing_modules", "missing_modules"), "/missing_modules");
  Strings(Array(root, "/missing_exports", "missing_exports"), "/missing_exports");
  Each(Object(root, "/com", "com"), "/com", {"init_fails", "guid_fails"}, Boolean);
  Boolean(root, "/dpi_awareness_fails", "dpi_awareness_fails");
  Each(Object(root, "/crypt", "crypt"), "/crypt", {"acquire_fails", "gen_random_fails", "release_fails"}, Boolean);
}

void CheckDisplay(const Json& root) {
  if (const Json* screen = Object(root, "/screen", "screen")) {
    for (const char* key : {"width", "height", "dpi", "dpi_x", "dpi_y"}) {
      IntegerIn(*screen, std::string("/screen/") + key, key, 0, 1000000, "expected an integer from 0 to 1000000");
    }
    Boolean(*screen, "/screen/device_context", "device_context");
  }
  Strings(Array(root, "/display_adapters", "display_adapters"), "/display_adapters");
}

void CheckNetwork(const Json& root) {
  if (const Json* adapters = Array(root, "/network_adapters", "network_adapters")) {
    for (std::size_t i = 0; i < adapters->size(); ++i) {
      std::string field = "/network_adapters/" + std::to_string(i);
      const Json& adapter = (*adapters)[i];
      if (adapter.is_null()) continue;
      ExpectKind(adapter, field, adapter.is_object(), "expected an object");
      String(adapter, field + "/name", "name");
      String(adapter, field + "/description", "description");
      const Json* mac = String(adapter, field + "/mac", "mac");
      if (mac != nullptr && !ParseMac(mac->get<std::string>())) {
        Refuse(field + "/mac", "expected 0 to 8 bytes as hex digits, optionally split by - or :");
      }
      Integer(adapter, field + "/type", "type");
      Integer(adapter, field + "/index", "index");
    }
  }
  if (const Json* lanas = Array(root, "/netbios", "netbios")) {
    Strings(lanas, "/netbios");
    for (std::size_t i = 0; i < lanas->size(); ++i) {
      const Json& entry = (*lanas)[i];
      if (entry.is_string() && !IsWord(entry, "fail") && !ParseMac(entry.get<std::string>())) {
        Refuse("/netbios/" + std::to_string(i), "expected \"fail\" or an adapter address in hex digits");
      }
    }
  }
  String(root, "/ca_file", "ca_file");
  const Json* proxy = Object(root, "/proxy", "proxy");
  Each(proxy, "/proxy", {"auto_config_url", "server", "bypass"}, String);
  Each(proxy, "/proxy", {"auto_detect"}, Boolean);
  CheckHosts(root);
}

void CheckStorage(const Json& root) {
  CheckDrives(root);
  const Json* ports = Object(root, "/scsi_ports", "scsi_ports");
  if (ports == nullptr) return;
  for (auto it = ports->begin(); it != ports->end(); ++it) {
    const std::string& key = it.key();
    std::string field = "/scsi_ports/" + key;
    if (key.empty() || key.size() > 9 || key.find_first_not_of("0123456789") != std::string::npos) {
      Refuse(field, "SCSI port keys are port numbers");
    }
    if (!it.value().is_array()) Refuse(field, "expected an array of disk numbers or null");
    for (std::size_t t = 0; t < it.value().size(); ++t) {
      const Json& entry = it.value()[t];
      if (!entry.is_null() && !UnsignedUpTo(entry, UINT32_MAX)) {
        Refuse(field + "/" + std::to_string(t), UpTo(UINT32_MAX));
      }
    }
  }
}

void CheckFields(const Json& root) {
  CheckStorage(root);
  Integer(root, "/ansi_code_page", "ansi_code_page");
  String(root, "/user_name", "user_name");
  Each(Object(root, "/folders", "folders"), "/folders",
       {"profile", "temp", "appdata", "local_appdata", "common_appdata", "program_files", "desktop", "start_menu",
        "programs", "windows", "system"},
       String);
  Boolean(root, "/open_urls", "open_urls");
  CheckRegistry(root);
  CheckSystem(root);
  CheckDisplay(root);
  CheckNetwork(root);
  Boolean(root, "/ui_trace", "ui_trace");
  String(root, "/ui_screenshots", "ui_screenshots");
}

}  // namespace

CheckedDescription ParseDescription(std::string_view text) {
  CheckedDescription out;
  PositionSax position;
  if (!Json::sax_parse(text, &position)) {
    out.problem = DescriptionProblem{position.field(), "not valid JSON: " + position.error()};
  } else if (out.value = Json::parse(text, nullptr, /*allow_exceptions=*/false); out.value.is_discarded()) {
    out.problem = DescriptionProblem{"/", "not valid JSON"};
  } else if (!out.value.is_object()) {
    out.problem = DescriptionProblem{"/", std::string("expected an object, found ") + out.value.type_name()};
  } else {
    try {
      CheckFields(out.value);
    } catch (const Refused& refused) {
      out.problem = refused.problem;
    }
  }
  if (out.problem) out.value = Json::object();
  return out;
}

std::optional<std::pair<std::string, std::uint16_t>> ParseHostTarget(const std::string& target) {
  std::size_t colon = target.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  char* end = nullptr;
  unsigned long port = std::strtoul(target.c_str() + colon + 1, &end, 10);
  if (*end != '\0' || port == 0 || port > 65535) return std::nullopt;
  return std::make_pair(target.substr(0, colon), static_cast<std::uint16_t>(port));
}

std::optional<std::uint32_t> DriveTypeNamed(std::string_view name) {
  static const std::map<std::string, std::uint32_t, std::less<>> kTypes = {
      {"fixed", win::DRIVE_FIXED},     {"removable", win::DRIVE_REMOVABLE},
      {"remote", win::DRIVE_REMOTE},   {"cdrom", win::DRIVE_CDROM},
      {"ramdisk", win::DRIVE_RAMDISK}, {"unknown", win::DRIVE_UNKNOWN}};
  auto it = kTypes.find(name);
  if (it == kTypes.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform::internal
