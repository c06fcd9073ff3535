// machine.json read into the typed description; see platform/internal/machine_description.h.
// Every rule of a field, and its text, is here and nowhere else.
#include "platform/internal/machine_description.h"

#include <climits>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/bounded_json.h"
#include "platform/internal/storage_model.h"
#include "platform/text.h"

namespace platform::internal {
namespace {

using Json = nlohmann::json;

// Thrown by the readers below, caught by ParseDescription: the walk ends at the first problem.
struct Refused {
  // Holds the field as a slash path (for example "/drives/C/type") and the text of the refusal.
  DescriptionProblem problem;
};

// Never returns. Every reader below relies on this to stop at the first bad field.
[[noreturn]] void Refuse(std::string field, std::string what) {
  throw Refused{{std::move(field), std::move(what)}};
}

// Records where the parser is, so that a text that is not JSON is refused with the field
// it broke off in. Builds nothing; the description is parsed again once it is known good.
class PositionSax final : public nlohmann::json_sax<Json> {
 public:
  // Each scalar completes one element of the enclosing array, if there is one.
  bool null() override { return Value(); }
  bool boolean(bool) override { return Value(); }
  bool number_integer(number_integer_t) override { return Value(); }
  bool number_unsigned(number_unsigned_t) override { return Value(); }
  bool number_float(number_float_t, const string_t&) override { return Value(); }
  bool string(string_t&) override { return Value(); }
  bool binary(binary_t&) override { return Value(); }
  // An object level adds nothing to the pointer until its first key is seen.
  bool start_object(std::size_t) override {
    levels_.push_back(Level{});
    return true;
  }
  // Overwrites the previous key, so the pointer names the member currently being parsed.
  bool key(string_t& key) override {
    levels_.back().key = key;
    levels_.back().keyed = true;
    return true;
  }
  bool end_object() override { return End(); }
  // An array level starts at index 0, which names its first element.
  bool start_array(std::size_t) override {
    Level level;
    level.array = true;
    levels_.push_back(level);
    return true;
  }
  bool end_array() override { return End(); }
  // Returning false makes the parser stop at the first error. The pointer captures the levels
  // still open at that point.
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

  // Advances the index after an element ends, so the index always names the element in progress.
  // For [1, {"a": x, the 1 moves the index to 1, and the error is reported at "/1/a".
  bool Value() {
    if (!levels_.empty() && levels_.back().array) ++levels_.back().index;
    return true;
  }
  // Closing a container also completes one element of its parent.
  bool End() {
    levels_.pop_back();
    return Value();
  }
  // Keys are appended as they were read. A failure before any key or index gives "/".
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
  // JSON null reads as absent, so explicitly writing null has the same effect as leaving the key
  // out.
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

void ExpectKind(const Json& v, const std::string& field, bool ok, const char* expected) {
  // The message names both kinds, for example "expected a string, found number".
  if (!ok) Refuse(field, std::string(expected) + ", found " + v.type_name());
}

// Typed reads of a member; `field` is its pointer.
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
std::optional<std::string> String(const Json& parent, const std::string& field, const std::string& key) {
  const Json* v = Member(parent, key);
  if (v == nullptr) return std::nullopt;
  ExpectKind(*v, field, v->is_string(), "expected a string");
  return v->get<std::string>();
}
std::optional<bool> Boolean(const Json& parent, const std::string& field, const std::string& key) {
  const Json* v = Member(parent, key);
  if (v == nullptr) return std::nullopt;
  ExpectKind(*v, field, v->is_boolean(), "expected true or false");
  return v->get<bool>();
}
// Any integer the JSON library holds, signed or unsigned, passes the kind check. Floating-point
// numbers are refused.
std::optional<std::int64_t> Integer(const Json& parent, const std::string& field, const std::string& key) {
  const Json* v = Member(parent, key);
  if (v == nullptr) return std::nullopt;
  ExpectKind(*v, field, v->is_number_integer(), "expected an integer");
  return v->get<std::int64_t>();
}
// An integer within [low, high] when given; `what` words the range.
template <typename T>
std::optional<T> IntegerIn(const Json& parent, const std::string& field, const std::string& key, std::int64_t low,
                           std::int64_t high, const std::string& what) {
  // A value outside the range is refused with `what`; for example "processors": 65 gives "expected
  // an integer from 1 to 64".
  const Json* v = Member(parent, key);
  if (v == nullptr) return std::nullopt;
  ExpectKind(*v, field, v->is_number_integer(), "expected an integer");
  // Unsigned values past INT64_MAX are out of every range here.
  const bool past = v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX);
  if (past || v->get<std::int64_t>() < low || v->get<std::int64_t>() > high) Refuse(field, what);
  return static_cast<T>(v->get<std::int64_t>());
}
std::string FromZeroTo(std::uint64_t max) { return "expected an integer from 0 to " + std::to_string(max); }

// The flags of an object field, each true or false; absent ones stay as they are.
void Flags(const Json& root, const std::string& name, std::initializer_list<std::pair<const char*, bool*>> flags) {
  // When the object is absent, every flag keeps the default its caller set.
  const Json* object = Object(root, "/" + name, name);
  if (object == nullptr) return;
  for (const auto& [key, out] : flags) {
    if (auto v = Boolean(*object, "/" + name + "/" + key, key)) *out = *v;
  }
}

// An array's entries, each a string or null (nullopt).
std::optional<std::vector<std::optional<std::string>>> Strings(const Json& root, const std::string& name) {
  // Null entries are kept as nullopt, so entry i still matches index i in later refusals.
  const Json* list = Array(root, "/" + name, name);
  if (list == nullptr) return std::nullopt;
  std::vector<std::optional<std::string>> out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const Json& entry = (*list)[i];
    if (entry.is_null()) {
      out.emplace_back();
      continue;
    }
    ExpectKind(entry, "/" + name + "/" + std::to_string(i), entry.is_string(), "expected a string");
    out.push_back(entry.get<std::string>());
  }
  return out;
}
// Drops null entries. An absent array gives an empty list.
std::vector<std::string> PresentStrings(const Json& root, const std::string& name) {
  std::vector<std::string> out;
  for (std::optional<std::string>& entry : Strings(root, name).value_or(std::vector<std::optional<std::string>>{})) {
    if (entry) out.push_back(std::move(*entry));
  }
  return out;
}

// The storage facts' words: "fail" and "short".
std::optional<Reply> ReplyWord(const Json& v) {
  // Only these exact lowercase strings match; any other value, including non-strings, gives
  // nullopt.
  if (v.is_string() && v.get_ref<const std::string&>() == "fail") return Reply::kFail;
  if (v.is_string() && v.get_ref<const std::string&>() == "short") return Reply::kShort;
  return std::nullopt;
}
// Negative integers and floating-point numbers fail, because the library stores neither as
// unsigned.
bool UnsignedUpTo(const Json& v, std::uint64_t max) { return v.is_number_unsigned() && v.get<std::uint64_t>() <= max; }

std::optional<std::uint32_t> DriveTypeNamed(std::string_view name) {
  // std::less<> lets find take a string_view without building a std::string.
  static const std::map<std::string, std::uint32_t, std::less<>> kTypes = {
      {"fixed", win::DRIVE_FIXED},     {"removable", win::DRIVE_REMOVABLE},
      {"remote", win::DRIVE_REMOTE},   {"cdrom", win::DRIVE_CDROM},
      {"ramdisk", win::DRIVE_RAMDISK}, {"unknown", win::DRIVE_UNKNOWN}};
  auto it = kTypes.find(name);
  if (it == kTypes.end()) return std::nullopt;
  return it->second;
}

DriveDescription ReadDrive(const Json& drive, const std::string& field) {
  DriveDescription d;
  auto refuse = [&](const char* key, const std::string& what) { Refuse(field + "/" + key, what); };
  d.path = String(drive, field + "/path", "path");
  if (std::optional<std::string> word = String(drive, field + "/type", "type")) {
    std::optional<std::uint32_t> named = DriveTypeNamed(*word);
    // Refuse never returns, so *named is only reached when the name is known.
    if (!named) refuse("type", "expected one of fixed, removable, remote, cdrom, ramdisk, unknown");
    d.type = *named;
  }
  const std::string flag = "expected true, false, \"fail\" or \"short\"";
  if (const Json* v = Member(drive, "open")) {
    // Only "fail" is accepted; its presence is the whole fact.
    if (ReplyWord(*v) != Reply::kFail) refuse("open", "expected \"fail\"");
    d.open_fails = true;
  }
  if (const Json* v = Member(drive, "disk_open")) {
    if (ReplyWord(*v) != Reply::kFail) refuse("disk_open", "expected \"fail\"");
    d.disk_open_fails = true;
  }
  if (const Json* v = Member(drive, "device_number")) {
    d.device_number = ReplyWord(*v);
    if (!d.device_number) refuse("device_number", "expected \"fail\" or \"short\"");
  }
  if (const Json* v = Member(drive, "free_bytes")) {
    // Takes "fail" or an unsigned integer; "short" is refused here.
    if (ReplyWord(*v) == Reply::kFail) {
      d.free_bytes = Query<std::uint64_t>{Reply::kFail, 0};
    } else {
      if (!v->is_number_unsigned()) refuse("free_bytes", FromZeroTo(UINT64_MAX));
      d.free_bytes = Query<std::uint64_t>{Reply::kAnswer, v->get<std::uint64_t>()};
    }
  }
  if (const Json* v = Member(drive, "total_bytes")) {
    if (!v->is_number_unsigned()) refuse("total_bytes", FromZeroTo(UINT64_MAX));
    d.total_bytes = v->get<std::uint64_t>();
  }
  if (const Json* v = Member(drive, "disk")) {
    // Compares against the type read from "type" above, so the "type" read must stay ahead of this
    // check.
    if (d.type != win::DRIVE_FIXED && d.type != win::DRIVE_REMOVABLE) {
      refuse("disk", "only fixed and removable drives lie on a disk");
    }
    if (!UnsignedUpTo(*v, UINT32_MAX)) refuse("disk", FromZeroTo(UINT32_MAX));
    d.disk = v->get<std::uint32_t>();
  }
  if (const Json* v = Member(drive, "bus")) {
    if (std::optional<Reply> r = ReplyWord(*v)) {
      // For "fail" or "short", BusTypeUnknown only fills the value slot.
      d.bus = Query<win::STORAGE_BUS_TYPE>{*r, win::BusTypeUnknown};
    } else {
      // A non-string value maps to end() and is refused below.
      auto named = v->is_string() ? BusNames().find(v->get_ref<const std::string&>()) : BusNames().end();
      if (named == BusNames().end()) refuse("bus", "expected a bus name (sata, nvme, usb, ...), \"fail\" or \"short\"");
      d.bus = Query<win::STORAGE_BUS_TYPE>{Reply::kAnswer, named->second};
    }
  }
  // An absent key gives nullopt, a reply word gives that reply with false, and a boolean gives an
  // answer carrying that boolean.
  auto answer = [&](const char* key) -> std::optional<Query<bool>> {
    const Json* v = Member(drive, key);
    if (v == nullptr) return std::nullopt;
    if (std::optional<Reply> r = ReplyWord(*v)) return Query<bool>{*r, false};
    if (!v->is_boolean()) refuse(key, flag);
    return Query<bool>{Reply::kAnswer, v->get<bool>()};
  };
  d.trim = answer("trim");
  d.seek_penalty = answer("seek_penalty");
  if (std::optional<Query<bool>> smart = answer("smart")) {
    // Folds the boolean into the reply: "fail" and "short" stay as they are, true becomes kAnswer,
    // and false becomes kFail.
    d.smart = smart->reply != Reply::kAnswer ? smart->reply : smart->value ? Reply::kAnswer : Reply::kFail;
  }
  if (const Json* v = Member(drive, "rotation_rate")) {
    if (std::optional<Reply> r = ReplyWord(*v)) {
      d.rotation_rate = Query<std::uint16_t>{*r, 0};
    } else {
      if (!UnsignedUpTo(*v, 0xFFFF)) refuse("rotation_rate", FromZeroTo(0xFFFF));
      d.rotation_rate = Query<std::uint16_t>{Reply::kAnswer, v->get<std::uint16_t>()};
    }
  }
  if (const Json* v = Member(drive, "ide_device_map")) {
    if (!UnsignedUpTo(*v, 0xFF)) refuse("ide_device_map", FromZeroTo(0xFF));
    d.ide_device_map = v->get<std::uint8_t>();
  }
  // Each string is optional and keeps its own field path for refusals.
  for (auto [key, out] : {std::pair{"vendor", &d.vendor}, {"model", &d.model}, {"serial", &d.serial},
                          {"firmware", &d.firmware}, {"descriptor_serial", &d.descriptor_serial}}) {
    *out = String(drive, field + "/" + key, key);
  }
  return d;
}

void ReadStorage(const Json& root, MachineDescription& out) {
  if (const Json* drives = Object(root, "/drives", "drives")) {
    for (auto it = drives->begin(); it != drives->end(); ++it) {
      const std::string& key = it.key();
      std::string field = "/drives/" + key;
      // Any key that is not exactly one character becomes '\0' and is refused.
      char c = key.size() == 1 ? key[0] : '\0';
      if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) Refuse(field, "drive keys are single letters");
      // "c" and "C" both fill slot C, so the key read later wins.
      std::optional<DriveDescription>& drive = out.drives[AsciiUpper(c)];
      // Null empties whatever the slot held.
      if (it.value().is_null()) {  // the drive is removed
        drive.reset();
        continue;
      }
      ExpectKind(it.value(), field, it.value().is_object(), "expected an object");
      drive = ReadDrive(it.value(), field);
    }
  }
  if (const Json* ports = Object(root, "/scsi_ports", "scsi_ports")) {
    for (auto it = ports->begin(); it != ports->end(); ++it) {
      const std::string& key = it.key();
      std::string field = "/scsi_ports/" + key;
      // At most 9 digits, so the largest key, 999999999, fits in 32 bits and std::stoul below
      // cannot fail.
      if (key.empty() || key.size() > 9 || key.find_first_not_of("0123456789") != std::string::npos) {
        Refuse(field, "SCSI port keys are port numbers");
      }
      if (!it.value().is_array()) Refuse(field, "expected an array of disk numbers or null");
      std::vector<std::optional<std::uint32_t>> disks;
      // Null entries are kept so that the position of each disk number is preserved.
      for (std::size_t t = 0; t < it.value().size(); ++t) {
        const Json& entry = it.value()[t];
        if (entry.is_null()) {
          disks.emplace_back();
          continue;
        }
        if (!UnsignedUpTo(entry, UINT32_MAX)) Refuse(field + "/" + std::to_string(t), FromZeroTo(UINT32_MAX));
        disks.push_back(entry.get<std::uint32_t>());
      }
      out.scsi_ports[static_cast<std::uint32_t>(std::stoul(key))] = std::move(disks);
    }
  }
}

// Splits the text into its root and its sub-key path, then folds each part with FoldName, so later
// comparisons are made on folded names.
KeyPath ReadRegistryKey(const std::string& text, const std::string& field) {
  StatusOr<RootedKey> rooted = ParseRootedKey(Utf8ToUtf16(text));
  if (!rooted.ok()) Refuse(field, "unknown registry root");
  StatusOr<std::vector<std::u16string>> parts = SplitKeyPath(rooted->sub_key);
  if (!parts.ok()) Refuse(field, "malformed registry key path");
  KeyPath path{rooted->hive, {}};
  for (const std::u16string& part : *parts) path.folded.push_back(FoldName(part));
  return path;
}

void ReadRegistry(const Json& root, MachineDescription& out) {
  const Json* registry = Object(root, "/registry", "registry");
  if (registry == nullptr) return;
  if (const Json* deny = Array(*registry, "/registry/deny", "deny")) {
    for (std::size_t i = 0; i < deny->size(); ++i) {
      std::string field = "/registry/deny/" + std::to_string(i);
      const Json& entry = (*deny)[i];
      if (!entry.is_string()) Refuse(field, "expected a registry key text");
      out.registry_deny.push_back(ReadRegistryKey(entry.get<std::string>(), field));
    }
  }
  if (const Json* deny = Array(*registry, "/registry/deny_values", "deny_values")) {
    for (std::size_t i = 0; i < deny->size(); ++i) {
      std::string field = "/registry/deny_values/" + std::to_string(i);
      const Json& entry = (*deny)[i];
      // Both "key" and "name" must be present strings before either is read.
      if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_string() || !entry.contains("name") ||
          !entry["name"].is_string()) {
        Refuse(field, "expected {\"key\": text, \"name\": text}");
      }
      // The value name is folded the same way as the key parts.
      out.registry_deny_values.push_back(DeniedValue{ReadRegistryKey(entry["key"].get<std::string>(), field),
                                                     FoldName(Utf8ToUtf16(entry["name"].get<std::string>()))});
    }
  }
}

void ReadPlaces(const Json& root, MachineDescription& out) {
  // Any integer is accepted; no range is checked.
  out.ansi_code_page = Integer(root, "/ansi_code_page", "ansi_code_page");
  out.user_name = String(root, "/user_name", "user_name");
  if (const Json* folders = Object(root, "/folders", "folders")) {
    for (const char* key : {"profile", "temp", "appdata", "local_appdata", "common_appdata", "program_files", "desktop",
                            "start_menu", "programs", "windows", "system"}) {
      // Checking contains first tells absent from null: an absent key leaves no entry, while null
      // stores nullopt.
      if (!folders->contains(key)) continue;
      // null: the machine lacks that folder.
      out.folders[key] = String(*folders, std::string("/folders/") + key, key);
    }
  }
  out.open_urls = Boolean(root, "/open_urls", "open_urls");
  ReadRegistry(root, out);
}

void ReadSystem(const Json& root, MachineDescription& out) {
  const std::string to_65535 = FromZeroTo(0xFFFF);
  out.cpu_brand = String(root, "/cpu_brand", "cpu_brand");
  out.arch = IntegerIn<std::uint16_t>(root, "/arch", "arch", 0, 0xFFFF, to_65535);
  out.processors = IntegerIn<std::uint32_t>(root, "/processors", "processors", 1, 64, "expected an integer from 1 to 64");
  if (const Json* windows = Object(root, "/windows", "windows")) {
    out.windows_major = IntegerIn<std::uint32_t>(*windows, "/windows/major", "major", 0, 0xFFFF, to_65535);
    out.windows_minor = IntegerIn<std::uint32_t>(*windows, "/windows/minor", "minor", 0, 0xFFFF, to_65535);
    // Build numbers are limited to 0 through 0x0FFFFFFF.
    out.windows_build =
        IntegerIn<std::uint32_t>(*windows, "/windows/build", "build", 0, 0x0FFFFFFF, FromZeroTo(0x0FFFFFFF));
  }
  if (const Json* locale = Object(root, "/locale", "locale")) {
    // null: that part cannot be read.
    if (locale->contains("language")) out.locale_language = String(*locale, "/locale/language", "language");
    if (locale->contains("country")) out.locale_country = String(*locale, "/locale/country", "country");
  }
  out.memory_bytes = IntegerIn<std::uint64_t>(root, "/memory_bytes", "memory_bytes", 1, INT64_MAX,
                                              "expected a positive integer");
  // Takes "fail" or an unsigned integer; "short" is refused with the message below.
  if (const Json* kib = Member(root, "installed_memory_kib")) {
    if (ReplyWord(*kib) == Reply::kFail) {
      out.installed_memory_kib = Query<std::uint64_t>{Reply::kFail, 0};
    } else {
      if (!kib->is_number_unsigned()) Refuse("/installed_memory_kib", "expected an integer or \"fail\"");
      out.installed_memory_kib = Query<std::uint64_t>{Reply::kAnswer, kib->get<std::uint64_t>()};
    }
  }
  out.missing_modules = PresentStrings(root, "missing_modules");
  out.missing_exports = PresentStrings(root, "missing_exports");
  Flags(root, "com", {{"init_fails", &out.com_init_fails}, {"guid_fails", &out.com_guid_fails}});
  out.dpi_awareness_fails = Boolean(root, "/dpi_awareness_fails", "dpi_awareness_fails").value_or(false);
  Flags(root, "crypt",
        {{"acquire_fails", &out.crypt_acquire_fails},
         {"gen_random_fails", &out.crypt_gen_random_fails},
         {"release_fails", &out.crypt_release_fails}});
  Flags(root, "mitigation", {{"redirection_trust_fails", &out.redirection_trust_fails}});
}

void ReadDisplay(const Json& root, MachineDescription& out) {
  if (const Json* screen = Object(root, "/screen", "screen")) {
    ScreenDescription& s = out.screen;
    for (auto [key, value] : {std::pair{"width", &s.width}, {"height", &s.height}, {"dpi", &s.dpi},
                              {"dpi_x", &s.dpi_x}, {"dpi_y", &s.dpi_y}}) {
      *value = IntegerIn<std::uint32_t>(*screen, std::string("/screen/") + key, key, 0, 1000000,
                                        "expected an integer from 0 to 1000000");
    }
    // Defaults to true when a "screen" object is given.
    s.device_context = Boolean(*screen, "/screen/device_context", "device_context").value_or(true);
  }
  // Null entries become empty names, so the list keeps its length.
  if (auto adapters = Strings(root, "display_adapters")) {
    out.display_adapters.emplace();
    for (std::optional<std::string>& name : *adapters) out.display_adapters->push_back(name.value_or(""));
  }
}

void ReadHosts(const Json& root, MachineDescription& out) {
  const Json* hosts = Object(root, "/hosts", "hosts");
  if (hosts == nullptr) return;
  // Set even for an empty object, so MapHost finds an empty list and returns nullopt.
  out.hosts.emplace();
  for (auto it = hosts->begin(); it != hosts->end(); ++it) {
    std::string field = "/hosts/" + it.key();
    // Only the presence of a colon in the key is checked.
    if (it.key().rfind(':') == std::string::npos) Refuse(field, "keys are \"name:port\"");
    if (!it.value().is_string()) Refuse(field, "expected \"address:port\"");
    const std::string& target = it.value().get_ref<const std::string&>();
    std::size_t colon = target.rfind(':');
    if (colon == std::string::npos || colon == 0) Refuse(field, "expected \"address:port\"");
    char* end = nullptr;
    unsigned long port = std::strtoul(target.c_str() + colon + 1, &end, 10);
    // strtoul must consume the rest of the text. An empty port leaves end at the terminator with a
    // value of 0, so "host:" is refused as port 0.
    if (*end != '\0' || port == 0 || port > 65535) Refuse(field, "port must be 1..65535");
    out.hosts->push_back(HostMapping{it.key(), target, target.substr(0, colon), static_cast<std::uint16_t>(port)});
  }
}

void ReadNetwork(const Json& root, MachineDescription& out) {
  if (const Json* adapters = Array(root, "/network_adapters", "network_adapters")) {
    out.network_adapters.emplace();
    for (std::size_t i = 0; i < adapters->size(); ++i) {
      std::string field = "/network_adapters/" + std::to_string(i);
      const Json& adapter = (*adapters)[i];
      AdapterFacts a;
      // Defaults for each entry: i = 2 gives name "{adapter-2}", the same description, and index
      // 3.
      a.name = "{adapter-" + std::to_string(i) + "}";
      a.description = a.name;
      a.index = static_cast<win::DWORD>(i + 1);
      if (!adapter.is_null()) {  // null: an adapter of nothing but defaults
        ExpectKind(adapter, field, adapter.is_object(), "expected an object");
        a.name = String(adapter, field + "/name", "name").value_or(a.name);
        // The description defaults to the name after any given name has replaced the default.
        a.description = String(adapter, field + "/description", "description").value_or(a.name);
        if (std::optional<std::string> mac = String(adapter, field + "/mac", "mac")) {
          std::optional<std::vector<std::uint8_t>> bytes = ParseMac(*mac);
          if (!bytes) Refuse(field + "/mac", "expected 0 to 8 bytes as hex digits, optionally split by - or :");
          a.mac = std::move(*bytes);
        }
        a.type = static_cast<win::UINT>(Integer(adapter, field + "/type", "type").value_or(a.type));
        a.index = static_cast<win::DWORD>(Integer(adapter, field + "/index", "index").value_or(a.index));
      }
      out.network_adapters->push_back(std::move(a));
    }
  }
  if (auto lanas = Strings(root, "netbios")) {
    out.netbios.emplace();
    for (std::size_t i = 0; i < lanas->size(); ++i) {
      const std::optional<std::string>& entry = (*lanas)[i];
      std::optional<std::vector<std::uint8_t>> mac;
      // Null and "fail" both leave the entry without an address; any other string must parse as
      // one.
      if (entry && *entry != "fail") {
        mac = ParseMac(*entry);
        if (!mac) Refuse("/netbios/" + std::to_string(i), "expected \"fail\" or an adapter address in hex digits");
      }
      out.netbios->push_back(std::move(mac));
    }
  }
  out.ca_file = String(root, "/ca_file", "ca_file");
  if (const Json* proxy = Object(root, "/proxy", "proxy")) {
    // Strings not given become empty, and auto_detect defaults to false.
    ProxyDescription& p = out.proxy.emplace();
    for (auto [key, value] : {std::pair{"auto_config_url", &p.auto_config_url}, {"server", &p.server},
                              {"bypass", &p.bypass}}) {
      *value = String(*proxy, std::string("/proxy/") + key, key).value_or("");
    }
    p.auto_detect = Boolean(*proxy, "/proxy/auto_detect", "auto_detect").value_or(false);
  }
  ReadHosts(root, out);
}

// The order of these readers decides which problem is reported when the file has several.
MachineDescription ReadFields(const Json& root) {
  MachineDescription out;
  ReadStorage(root, out);
  ReadPlaces(root, out);
  ReadSystem(root, out);
  ReadDisplay(root, out);
  ReadNetwork(root, out);
  out.ui_trace = Boolean(root, "/ui_trace", "ui_trace").value_or(false);
  out.ui_screenshots = String(root, "/ui_screenshots", "ui_screenshots");
  return out;
}

}  // namespace

CheckedDescription ParseDescription(std::string_view text) {
  CheckedDescription out;
  PositionSax position;
  // The first pass only locates a syntax error. Its result is discarded, and the text is parsed
  // again below.
  if (!SaxParseBounded(text, &position)) {
    out.problem = DescriptionProblem{position.field(), "not valid JSON: " + position.error()};
    return out;
  }
  const Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Reported at the root, because the first pass has already accepted the text.
  if (root.is_discarded()) {
    out.problem = DescriptionProblem{"/", "not valid JSON"};
  } else if (!root.is_object()) {
    out.problem = DescriptionProblem{"/", std::string("expected an object, found ") + root.type_name()};
  } else {
    // Only Refused is caught here; any other exception leaves this function.
    try {
      out.value = ReadFields(root);
    } catch (const Refused& refused) {
      out.problem = refused.problem;
    }
  }
  return out;
}

}  // namespace platform::internal
