// The reporting library's configuration, static and volatile parameters as the installer
// builds them from the machine and the registry.
#include <gtest/gtest.h>

#include <thread>

#include "installer/analytics_settings.h"
#include "installer/param.h"
#include "installer/product_env.h"
#include "installer/reporter.h"
#include "installer/sysutil/registry.h"
#include "installer/sysutil/system.h"
#include "ostrel_sdk/src/report/key_settings.h"
#include "tests/installer/registry_fixture.h"
#include "tests/support/text_shape.h"

namespace {

using korvane::testing::MatchesShape;

// The root under which the product key and the debug value are stored.
const win::HKEY kLM = win::HKEY_LOCAL_MACHINE;

class ParamTest : public korvane::testing::RegistryMachineTest {
 protected:
  void SetUp() override {
    RegistryMachineTest::SetUp();
    // Initialises the process-wide ProductEnv on top of the fixture's fresh machine, so that
    // RegKey and DataDir resolve for the product name.
    ProductEnv::Instance().Init(u"Korvane");
  }
  // RegKey(0) is the product's own key, where the debug switch is stored.
  static std::u16string BaseKey() { return ProductEnv::Instance().RegKey(0); }
};

// Debug mode is on only for a REG_QWORD holding exactly 1. The same value as REG_DWORD, other
// QWORDs and the string "1" all leave it off.
TEST_F(ParamTest, DebugModeOnlyForAQwordOfOne) {
  struct Case {
    const char* what;
    std::optional<Raw> value;
    bool debug;
  } cases[] = {
      {"value missing", std::nullopt, false},
      {"REG_QWORD 1", Qword(1), true},
      {"REG_DWORD 1", Raw{win::REG_DWORD, std::string("\x01\0\0\0", 4)}, false},
      {"REG_QWORD 2", Qword(2), false},
      {"REG_QWORD 0", Qword(0), false},
      {"REG_SZ 1", Sz(u"1"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the key for each row, so a value stored by an earlier row cannot decide a later one;
    // the missing row then stores nothing.
    sysutil::DeleteRegTree(kLM, BaseKey());
    if (c.value) SetRaw(kLM, BaseKey(), u"DEV_enable_ostrel_debug", c.value->first, c.value->second);
    ostrel::OstrelConfig config;
    param::InitSdkConfig(config);
    EXPECT_EQ(config.debug, c.debug);
    // The installer always gives its own key; the library swaps in its debug key.
    EXPECT_EQ(config.app_key, "7QE9LM3MHS1HZD4H");
    // The rest of the configuration is fixed whatever the debug state is. The database path is
    // DataDir(3) converted to UTF-8, with upload type 1, the database on and a 1000 ms stop
    // timeout.
    EXPECT_EQ(config.db_path, sysutil::WideToUtf8(ProductEnv::Instance().DataDir(3)));
    EXPECT_EQ(config.upload_type, 1);
    EXPECT_TRUE(config.use_db);
    EXPECT_EQ(config.stop_timeout_ms, 1000);
  }
}

// Both the built-in app key and the debug key start as the defaults. The empty, 8-character and
// 17-character keys are each refused and leave the stored keys unchanged; only the 16-character
// key tried is accepted.
TEST_F(ParamTest, KeysAreSettingsWithTheBuiltInValuesAsDefaults) {
  EXPECT_EQ(GetAnalyticsSettings().app_key, "7QE9LM3MHS1HZD4H");
  EXPECT_EQ(ostrel::GetKeySettings().debug_app_key, "TRACEPROBEID7742");
  for (const char* bad : {"", "SHORTKEY", "SEVENTEEN_CHARS_X"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SetAnalyticsSettings({bad}));
    EXPECT_FALSE(ostrel::SetKeySettings({bad}));
  }
  EXPECT_EQ(GetAnalyticsSettings().app_key, "7QE9LM3MHS1HZD4H");
  EXPECT_EQ(ostrel::GetKeySettings().debug_app_key, "TRACEPROBEID7742");

  ASSERT_TRUE(SetAnalyticsSettings({"ABCDEFGHIJKLMNOP"}));
  ostrel::OstrelConfig config;
  param::InitSdkConfig(config);
  // InitSdkConfig takes the app key from the settings current at the call.
  EXPECT_EQ(config.app_key, "ABCDEFGHIJKLMNOP");
  // Puts the built-in key back so later tests in the process start from the default settings
  // again.
  ASSERT_TRUE(SetAnalyticsSettings(DefaultAnalyticsSettings()));
}

TEST_F(ParamTest, StaticParametersDescribeTheMachine) {
  // Chooses a processor count that differs from the host's, so a match proves the value comes from
  // the description. A host with 3 gives 5; any other host gives 3.
  const int processors = std::thread::hardware_concurrency() == 3 ? 5 : 3;  // not the host's
  WriteMachine(R"({"processors": )" + std::to_string(processors) + R"(, "cpu_brand": "AMD Ryzen 7 5800H with Radeon Graphics", "arch": 9,
                   "windows": {"major": 10, "minor": 0, "build": 22631},
                   "locale": {"language": "zh", "country": "CN"},
                   "installed_memory_kib": "fail", "memory_bytes": 17072495001,
                   "screen": {"width": 2560, "height": 1600, "dpi_x": 144, "dpi_y": 96}})");
  ostrel::ParamMap params;
  param::InitStaticParams(params);
  // Expected values traced from the description: arch 9 maps to "x64", and DPI 144/96 gives
  // "1.50". The installed-memory query fails, so 15.9 GiB rounds up to 16. The locale joins
  // language and country with "-", and the Windows version is major.minor.build. The graphics
  // fields stay empty. The guid is the Reporter's device id, and the random session_id is copied
  // from the result so that only its shape is checked below.
  ostrel::ParamMap expected = {
      {"architecture", "x64"},
      {"biz_id", "Korvane"},
      {"cpu_core_number", std::to_string(processors)},
      {"dpi", "1.50"},
      {"graphics_type", ""},
      {"graphics_vendor", ""},
      {"guid", Reporter::Instance().DeviceId()},
      {"locale", "zh-CN"},
      {"system_type", "windows"},
      {"system_version", "10.0.22631"},
      {"physical_memory", "16"},
      {"resolution", "2560x1600"},
      {"session_id", params["session_id"]},
      {"cpu_vendor", "AMD"},
      {"cpu_model", "AMD Ryzen 7 5800H with Radeon Graphics"},
  };
  EXPECT_EQ(params, expected);
  // The device id is 32 characters, and the session id has the 8-4-4-4-12 grouping.
  EXPECT_TRUE(MatchesShape(params["guid"], std::string(32, 'x'))) << params["guid"];
  EXPECT_TRUE(MatchesShape(params["session_id"], "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX")) << params["session_id"];

  // A second start: the same device, a new session.
  ostrel::ParamMap again;
  // A second call keeps the device id but draws a new session id.
  param::InitStaticParams(again);
  EXPECT_EQ(again["guid"], params["guid"]);
  EXPECT_NE(again["session_id"], params["session_id"]);
}

// Volatile parameters are functions rather than values. The lambda calls each function, so every
// values() call reads the registry anew.
TEST_F(ParamTest, VolatileParametersFollowTheRegistryAtEachCall) {
  ostrel::VolatileParamMap functions;
  param::InitVolatileParams(functions);
  auto values = [&] {
    ostrel::ParamMap out;
    for (const auto& [key, function] : functions) out[key] = function();
    return out;
  };
  ostrel::ParamMap expected = {
      {"main_version", "1.0.0.0"}, {"kvbx_version", "1.0.0.0"}, {"korvane_version", "1.0.0.0"},
      {"image_version", "1.0.0.0"}, {"media_channel", "2000"},   {"imei", ""},
      {"login_openid", ""},         {"login_type", ""},          {"region", "CN"},
  };
  EXPECT_EQ(values(), expected);

  const ProductEnv& env = ProductEnv::Instance();
  // The functions built above are reused without calling InitVolatileParams again. SetVersion and
  // SetChannelId feed main_version and media_channel. The Version under RegKey(1), RegKey(2) and
  // RegKey(3) feeds korvane_version, kvbx_version and image_version, in that order.
  ASSERT_TRUE(env.SetVersion(u"2.3.0.118"));
  ASSERT_TRUE(env.SetChannelId(2417));
  ASSERT_TRUE(sysutil::WriteRegString(kLM, env.RegKey(1), u"Version", u"5.1.0.7"));
  ASSERT_TRUE(sysutil::WriteRegString(kLM, env.RegKey(2), u"Version", u"7.0.2.1"));
  ASSERT_TRUE(sysutil::WriteRegString(kLM, env.RegKey(3), u"Version", u"13.0.0.4"));
  expected["main_version"] = "2.3.0.118";
  expected["korvane_version"] = "5.1.0.7";
  expected["kvbx_version"] = "7.0.2.1";
  expected["image_version"] = "13.0.0.4";
  expected["media_channel"] = "2417";
  EXPECT_EQ(values(), expected);
}

}  // namespace
