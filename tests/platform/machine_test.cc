#include <gtest/gtest.h>

#include "platform/internal/machine_cache.h"
#include "platform/bounded_json.h"
#include "platform/internal/machine_description.h"
#include "platform/machine.h"
#include "tests/support/machine_fixture.h"

namespace {

class MachineTest : public korvane::testing::MachineTest {};

TEST_F(MachineTest, TypedReadsAndHostsMap) {
  WriteMachine(R"({"cpu_brand": "X", "memory_bytes": 17179869184, "hosts": {
      "Api.Example.com:443": "127.0.0.1:8443"}, "ca_file": "ca.pem"})");
  const auto& m = platform::Machine::Get();
  EXPECT_EQ(m.description().cpu_brand, "X");
  EXPECT_EQ(m.description().memory_bytes, 17179869184ULL);
  EXPECT_FALSE(m.description().user_name.has_value());
  auto mapped = m.MapHost("api.example.COM", 443);
  ASSERT_TRUE(mapped.has_value());
  EXPECT_EQ(mapped->first, "127.0.0.1");
  EXPECT_EQ(mapped->second, 8443);
  EXPECT_FALSE(m.MapHost("api.example.com", 80).has_value());
  EXPECT_EQ(m.CaFile(), machine_dir() + "/ca.pem");
}

TEST_F(MachineTest, PerMachineCacheRemakesOnlyForAnotherMachine) {
  platform::internal::PerMachineCache<std::uint64_t> cache;
  int made = 0;
  auto make = [&made](const platform::Machine& m) {
    ++made;
    return m.description().memory_bytes.value_or(0);
  };
  WriteMachine(R"({"memory_bytes": 1})");
  EXPECT_EQ(*cache.Get(make), 1u);
  EXPECT_EQ(*cache.Get(make), 1u);
  EXPECT_EQ(made, 1);
  WriteMachine(R"({"memory_bytes": 2})");
  EXPECT_EQ(*cache.Get(make), 2u);
  EXPECT_EQ(made, 2);
}

// The stop comes as the machine is loaded, before anything reads the field.
TEST_F(MachineTest, WrongTypeStopsNamingFileAndField) {
  EXPECT_EXIT(WriteMachine(R"({"cpu_brand": 12})"), ::testing::ExitedWithCode(2),
              "machine.json: field /cpu_brand: expected a string, found number");
}

TEST_F(MachineTest, InvalidJsonStopsNamingFileAndField) {
  EXPECT_EXIT(WriteMachine("{\"a\": "), ::testing::ExitedWithCode(2), "machine.json: field /a: not valid JSON");
}

// Every known field is checked with its rule and text; the first problem names its field,
// and nothing of the description is kept.
TEST(MachineDescription, CheckedWholeWithEachReadersRule) {
  struct Case {
    const char* text;
    const char* field;  // nullptr: accepted
    const char* what;   // the start of the problem's text
  };
  const Case cases[] = {
      {R"({"hosts": 5})", "/hosts", "expected an object, found number"},
      {R"({"ansi_code_page": 1e400})", "/ansi_code_page", "not valid JSON: [json.exception.out_of_range.406] number overflow"},
      {R"({"x": [1, {"y": -1e400}]})", "/x/1/y", "not valid JSON: [json.exception.out_of_range.406]"},
      {R"({"a": )", "/a", "not valid JSON: [json.exception.parse_error.101]"},
      {"", "/", "not valid JSON"},
      {"[]", "/", "expected an object, found array"},
      {R"({"a": 1} x)", "/", "not valid JSON"},
      {R"({"ansi_code_page": 1252.5})", "/ansi_code_page", "expected an integer, found number"},
      {R"({"cpu_brand": 12})", "/cpu_brand", "expected a string, found number"},
      {R"({"user_name": ["a"]})", "/user_name", "expected a string, found array"},
      {R"({"folders": {"temp": 1}})", "/folders/temp", "expected a string, found number"},
      {R"({"open_urls": "no"})", "/open_urls", "expected true or false, found string"},
      {R"({"ca_file": false})", "/ca_file", "expected a string"},
      {R"({"drives": {"DD": {}}})", "/drives/DD", "drive keys are single letters"},
      {R"({"drives": {"D": 3}})", "/drives/D", "expected an object, found number"},
      {R"({"drives": {"D": {"type": 3}}})", "/drives/D/type", "expected a string, found number"},
      {R"({"drives": {"D": {"type": "floppy"}}})", "/drives/D/type", "expected one of fixed, removable"},
      {R"({"drives": {"D": {"path": 1}}})", "/drives/D/path", "expected a string"},
      {R"({"drives": {"D": {"trim": "maybe"}}})", "/drives/D/trim", "expected true, false, \"fail\" or \"short\""},
      {R"({"drives": {"D": {"open": "short"}}})", "/drives/D/open", "expected \"fail\""},
      {R"({"drives": {"D": {"device_number": 1}}})", "/drives/D/device_number", "expected \"fail\" or \"short\""},
      {R"({"drives": {"D": {"free_bytes": -1}}})", "/drives/D/free_bytes", "expected an integer from 0 to"},
      {R"({"drives": {"E": {"type": "remote", "disk": 1}}})", "/drives/E/disk", "only fixed and removable drives"},
      {R"({"drives": {"D": {"disk": 4294967296}}})", "/drives/D/disk", "expected an integer from 0 to 4294967295"},
      {R"({"drives": {"D": {"bus": "floppy"}}})", "/drives/D/bus", "expected a bus name"},
      {R"({"drives": {"D": {"rotation_rate": 70000}}})", "/drives/D/rotation_rate", "expected an integer from 0 to 65535"},
      {R"({"drives": {"D": {"smart": 1}}})", "/drives/D/smart", "expected true, false"},
      {R"({"drives": {"D": {"ide_device_map": 256}}})", "/drives/D/ide_device_map", "expected an integer from 0 to 255"},
      {R"({"drives": {"D": {"serial": 7}}})", "/drives/D/serial", "expected a string"},
      {R"({"hosts": {"api": "127.0.0.1:1"}})", "/hosts/api", "keys are \"name:port\""},
      {R"({"hosts": {"api:443": 443}})", "/hosts/api:443", "expected \"address:port\""},
      {R"({"hosts": {"api:443": ":443"}})", "/hosts/api:443", "expected \"address:port\""},
      {R"({"hosts": {"api:443": "127.0.0.1:70000"}})", "/hosts/api:443", "port must be 1..65535"},
      {R"({"registry": []})", "/registry", "expected an object, found array"},
      {R"({"registry": {"deny": [5]}})", "/registry/deny/0", "expected a registry key text"},
      {R"({"registry": {"deny": ["HKXX\\A"]}})", "/registry/deny/0", "unknown registry root"},
      {R"({"registry": {"deny": ["HKLM\\A\\\\B"]}})", "/registry/deny/0", "malformed registry key path"},
      {R"({"registry": {"deny_values": [{"key": "HKLM\\A"}]}})", "/registry/deny_values/0", "expected {\"key\": text"},
      {R"({"proxy": {"server": 8080}})", "/proxy/server", "expected a string, found number"},
      {R"({"proxy": {"auto_detect": "no"}})", "/proxy/auto_detect", "expected true or false"},
      {R"({"arch": 65536})", "/arch", "expected an integer from 0 to 65535"},
      {R"({"processors": 0})", "/processors", "expected an integer from 1 to 64"},
      {R"({"processors": 65})", "/processors", "expected an integer from 1 to 64"},
      {R"({"windows": {"build": 268435456}})", "/windows/build", "expected an integer from 0 to 268435455"},
      {R"({"windows": {"major": -1}})", "/windows/major", "expected an integer from 0 to 65535"},
      {R"({"locale": {"language": 1}})", "/locale/language", "expected a string"},
      {R"({"memory_bytes": 0})", "/memory_bytes", "expected a positive integer"},
      {R"({"installed_memory_kib": -1})", "/installed_memory_kib", "expected an integer or \"fail\""},
      {R"({"missing_exports": ["a!b", 1]})", "/missing_exports/1", "expected a string"},
      {R"({"missing_modules": "shcore.dll"})", "/missing_modules", "expected an array, found string"},
      {R"({"screen": {"dpi": 1000001}})", "/screen/dpi", "expected an integer from 0 to 1000000"},
      {R"({"screen": {"device_context": 0}})", "/screen/device_context", "expected true or false"},
      {R"({"display_adapters": [1]})", "/display_adapters/0", "expected a string"},
      {R"({"network_adapters": [5]})", "/network_adapters/0", "expected an object, found number"},
      {R"({"network_adapters": [{"mac": "xyz"}]})", "/network_adapters/0/mac", "expected 0 to 8 bytes"},
      {R"({"network_adapters": [{"index": "1"}]})", "/network_adapters/0/index", "expected an integer"},
      {R"({"netbios": ["zz"]})", "/netbios/0", "expected \"fail\" or an adapter address"},
      {R"({"com": 5})", "/com", "expected an object, found number"},
      {R"({"com": {"guid_fails": 1}})", "/com/guid_fails", "expected true or false"},
      {R"({"dpi_awareness_fails": "yes"})", "/dpi_awareness_fails", "expected true or false"},
      {R"({"crypt": {"release_fails": null, "acquire_fails": "yes"}})", "/crypt/acquire_fails", "expected true or false"},
      {R"({"mitigation": true})", "/mitigation", "expected an object, found boolean"},
      {R"({"mitigation": {"redirection_trust_fails": 0}})", "/mitigation/redirection_trust_fails", "expected true or false"},
      {R"({"scsi_ports": {"a": []}})", "/scsi_ports/a", "SCSI port keys are port numbers"},
      {R"({"scsi_ports": {"0": null}})", "/scsi_ports/0", "expected an array of disk numbers or null"},
      {R"({"scsi_ports": {"0": [null, -1]}})", "/scsi_ports/0/1", "expected an integer from 0 to 4294967295"},
      {R"({"ui_trace": 1})", "/ui_trace", "expected true or false"},
      {R"({"ui_screenshots": true})", "/ui_screenshots", "expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    platform::internal::CheckedDescription checked = platform::internal::ParseDescription(c.text);
    ASSERT_TRUE(checked.problem.has_value());
    EXPECT_EQ(checked.problem->field, c.field);
    EXPECT_EQ(checked.problem->what.rfind(c.what, 0), 0u) << checked.problem->what;
    EXPECT_EQ(checked.value, platform::internal::MachineDescription{});
  }
}

// A text nested deeper than the bound is refused as not JSON, where it goes too deep, before
// anything is built; one level less is read.
TEST(MachineDescription, NestingIsBounded) {
  auto nested = [](std::size_t arrays) {
    return R"({"unknown": )" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  const std::size_t deepest = platform::kMaxJsonDepth - 1;  // below the description's own level
  platform::internal::CheckedDescription taken = platform::internal::ParseDescription(nested(deepest));
  EXPECT_FALSE(taken.problem.has_value()) << taken.problem->what;

  platform::internal::CheckedDescription refused = platform::internal::ParseDescription(nested(deepest + 1));
  ASSERT_TRUE(refused.problem.has_value());
  std::string field = "/unknown";
  for (std::size_t i = 0; i < deepest; ++i) field += "/0";
  EXPECT_EQ(refused.problem->field, field);
  EXPECT_EQ(refused.problem->what, "not valid JSON: [json.exception.parse_error.101] parse error: nested deeper than " +
                                       std::to_string(platform::kMaxJsonDepth) + " levels");
}

// Every documented form reads into its typed field; unknown fields are left alone and null
// reads as absent, except where it means something of its own.
TEST(MachineDescription, AcceptedTextsReadIntoTypedFields) {
  using platform::internal::MachineDescription;
  using platform::internal::Query;
  using platform::internal::Reply;
  using platform::internal::FoldName;
  MachineDescription z_removed;
  z_removed.drives['Z'] = std::nullopt;

  MachineDescription every;
  platform::internal::DriveDescription& d = every.drives['D'].emplace();
  d.path = "/tmp";
  d.type = win::DRIVE_REMOVABLE;
  d.open_fails = true;
  d.disk_open_fails = true;
  d.device_number = Reply::kShort;
  d.free_bytes = Query<std::uint64_t>{Reply::kFail, 0};
  d.total_bytes = UINT64_MAX;
  d.disk = 3;
  d.bus = Query<win::STORAGE_BUS_TYPE>{Reply::kAnswer, win::BusTypeUsb};
  d.trim = Query<bool>{Reply::kShort, false};
  d.seek_penalty = Query<bool>{Reply::kAnswer, false};
  d.rotation_rate = Query<std::uint16_t>{Reply::kAnswer, 7200};
  d.smart = Reply::kAnswer;
  d.ide_device_map = 255;
  d.vendor = "V";
  d.model = "M";
  d.serial = "S";
  d.firmware = "F";
  d.descriptor_serial = "D";
  every.hosts = std::vector<platform::internal::HostMapping>{{"Api.Example.com:443", "127.0.0.1:8443", "127.0.0.1", 8443}};
  every.ca_file = "ca.pem";
  every.open_urls = false;
  every.ansi_code_page = 1252;
  every.user_name = "u";
  every.folders = {{"temp", std::nullopt}, {"desktop", "D:\\Desk"}};
  every.registry_deny = {{platform::internal::Hive::kLocalMachine, {FoldName(u"SOFTWARE"), FoldName(u"Mirovex")}}};
  every.registry_deny_values = {{{platform::internal::Hive::kClassesRoot, {FoldName(u"x")}}, FoldName(u"v")}};
  every.proxy = platform::internal::ProxyDescription{true, "http://p/x.pac", "p:1", "<local>"};
  every.cpu_brand = "";
  every.arch = 9;
  every.processors = 64;
  every.windows_major = 10;
  every.windows_minor = 0;
  every.windows_build = 19045;
  every.locale_language.emplace();  // null: cannot be read
  every.locale_country = "CN";
  every.memory_bytes = 17179869184ULL;
  every.installed_memory_kib = Query<std::uint64_t>{Reply::kFail, 0};
  every.missing_modules = {"shcore.dll"};
  every.missing_exports = {"user32.dll!SetProcessDPIAware"};
  every.screen = {1920, 1080, 144, 0, 96, false};
  every.display_adapters = std::vector<std::string>{"A", ""};
  every.network_adapters = std::vector<platform::internal::AdapterFacts>{
      {"{adapter-0}", "{adapter-0}", {}, win::MIB_IF_TYPE_ETHERNET, 1},
      {"n", "d", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, 71, 2}};
  every.netbios = std::vector<std::optional<std::vector<std::uint8_t>>>{
      std::nullopt, std::vector<std::uint8_t>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}, std::nullopt};
  every.com_guid_fails = true;
  every.dpi_awareness_fails = true;
  every.crypt_gen_random_fails = true;
  every.redirection_trust_fails = true;
  every.scsi_ports = {{0, {1, std::nullopt}}};
  every.ui_trace = true;
  every.ui_screenshots = "shots";

  const struct {
    const char* text;
    MachineDescription expected;
  } cases[] = {
      {"{}", {}},
      {R"({"unknown": {"x": 1e300}, "com": null, "screen": {"dpi": null}, "drives": {"Z": null}})", z_removed},
      {R"({"drives": {"d": {"path": "/tmp", "type": "removable", "disk": 3, "free_bytes": "fail",
           "total_bytes": 18446744073709551615, "bus": "usb", "trim": "short", "seek_penalty": false,
           "smart": true, "rotation_rate": 7200, "ide_device_map": 255, "open": "fail", "disk_open": "fail",
           "device_number": "short", "vendor": "V", "model": "M", "serial": "S", "firmware": "F",
           "descriptor_serial": "D"}},
          "hosts": {"Api.Example.com:443": "127.0.0.1:8443"}, "ca_file": "ca.pem", "open_urls": false,
          "ansi_code_page": 1252, "user_name": "u", "folders": {"temp": null, "desktop": "D:\\Desk"},
          "registry": {"deny": ["HKLM\\SOFTWARE\\Mirovex"], "deny_values": [{"key": "HKCR\\x", "name": "v"}]},
          "proxy": {"auto_detect": true, "server": "p:1", "bypass": "<local>", "auto_config_url": "http://p/x.pac"},
          "cpu_brand": "", "arch": 9, "processors": 64, "windows": {"major": 10, "minor": 0, "build": 19045},
          "locale": {"language": null, "country": "CN"}, "memory_bytes": 17179869184,
          "installed_memory_kib": "fail", "missing_modules": ["shcore.dll", null],
          "missing_exports": ["user32.dll!SetProcessDPIAware"],
          "screen": {"width": 1920, "height": 1080, "dpi": 144, "dpi_x": 0, "dpi_y": 96, "device_context": false},
          "display_adapters": ["A", null], "network_adapters": [null, {"name": "n", "description": "d",
          "mac": "00-1A-2B-3C-4D-5E", "type": 71, "index": 2}], "netbios": ["fail", "001a2b3c4d5e", null],
          "com": {"init_fails": false, "guid_fails": true}, "dpi_awareness_fails": true,
          "crypt": {"acquire_fails": false, "gen_random_fails": true, "release_fails": false},
          "mitigation": {"redirection_trust_fails": true},
          "scsi_ports": {"0": [1, null]}, "ui_trace": true, "ui_screenshots": "shots"})",
       every},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    platform::internal::CheckedDescription checked = platform::internal::ParseDescription(c.text);
    EXPECT_FALSE(checked.problem.has_value()) << checked.problem->field << ": " << checked.problem->what;
    EXPECT_TRUE(checked.value == c.expected);
  }
}

}  // namespace
