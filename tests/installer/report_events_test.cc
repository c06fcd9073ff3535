// The installer's event functions through the real reporting library to the test
// collector: which events each sends, in which order, with which keys.
#include <gtest/gtest.h>

#include "installer/global_config.h"
#include "installer/param.h"
#include "installer/product_env.h"
#include "installer/report_events.h"
#include "platform/registry.h"
#include "tests/installer/analytics_events.h"
#include "tests/support/machine_fixture.h"

namespace {

using korvane::testing::ExpectedEvent;

// SetUp order matters. The collector must run before its hosts description is written, so that
// uploads reach it. ProductEnv and the distribution fields of GlobalConfig are set before
// param::Init starts the library, and TearDown stops the library before the fixture's own
// teardown.
class ReportEventsTest : public korvane::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(collector_.started());
    WriteMachine(collector_.HostsMachineJson());
    ProductEnv::Instance().Init(u"Korvane");
    GlobalConfig& config = GlobalConfig::Instance();
    config.app_id = "com.mirovex.game";
    config.app_type = 3;
    config.channel_id = 2417;
    config.build_id = 88;
    param::Init();
  }
  void TearDown() override {
    param::Uninit();
    MachineTest::TearDown();
  }
  korvane::testing::Collector collector_;
  // The distribution keys expected on every event, matching the GlobalConfig values set in SetUp.
  const std::map<std::string, std::string> distribution_ = {
      {"appid", "com.mirovex.game"}, {"apptype", "3"}, {"channel_id", "2417"}, {"build_id", "88"}};
};

// Each call appends the events it should send, and the whole list is compared in order once all
// have arrived.
TEST_F(ReportEventsTest, EachFunctionSendsItsEventsInOrder) {
  GlobalConfig& config = GlobalConfig::Instance();
  const std::map<std::string, std::string> kEnable = {{"setup", "enable"}}, kDisable = {{"setup", "disable"}};
  std::vector<ExpectedEvent> expected;

  // The first argument picks dt_imp (true) or dt_imp_end (false), and the second picks the page;
  // page 0 is the start card. authorize_option's setup follows terms_accepted and is "disable"
  // until that is set.
  ReportStateExposure(true, 0);
  expected.insert(expected.end(), {{"dt_imp", "install_start_card", "install_btn"},
                                   {"dt_imp", "install_start_card", "authorize_option", kDisable},
                                   {"dt_imp", "install_start_card", "terms_label"},
                                   {"dt_imp", "install_start_card", "expand_btn"}});
  config.terms_accepted = true;
  config.create_desktop_link = false;
  // Page 1 sends the start card's elements again, then the custom install options. Here
  // desktop_link_option follows create_desktop_link = false and reads "disable", while start menu
  // and auto start report "enable".
  ReportStateExposure(false, 1);
  expected.insert(expected.end(), {{"dt_imp_end", "install_start_card", "install_btn"},
                                   {"dt_imp_end", "install_start_card", "authorize_option", kEnable},
                                   {"dt_imp_end", "install_start_card", "terms_label"},
                                   {"dt_imp_end", "install_start_card", "expand_btn"},
                                   {"dt_imp_end", "custom_install_card", "start_menu_option", kEnable},
                                   {"dt_imp_end", "custom_install_card", "desktop_link_option", kDisable},
                                   {"dt_imp_end", "custom_install_card", "auto_start_option", kEnable}});
  // Page 2 is the installing card. Page 3 is the completion card, which adds complete_btn.
  ReportStateExposure(true, 2);
  expected.insert(expected.end(), {{"dt_imp", "installing_card", "close_btn"}, {"dt_imp", "installing_card", "mini_btn"}});
  ReportStateExposure(false, 3);
  expected.insert(expected.end(), {{"dt_imp_end", "install_complete_card", "close_btn"},
                                   {"dt_imp_end", "install_complete_card", "mini_btn"},
                                   {"dt_imp_end", "install_complete_card", "complete_btn"}});
  ReportStateExposure(true, 4);  // no such page: nothing
  config.error_code = 2;
  config.error_message = "download fail: https://x/a.7z \"quoted\"";
  // ReportError takes the code and message from GlobalConfig and sends them on installing_card
  // with no element; the URL and quotes arrive unchanged.
  ReportError();
  expected.push_back({"dt_error", "installing_card", "",
                      {{"error_code", "2"}, {"error_message", "download fail: https://x/a.7z \"quoted\""}}});
  // One exposure per quit card button, each carrying the source card and the current error_code
  // from GlobalConfig.
  ReportQuitCardExposure(true, "installing_card");
  for (const char* button : {"close_btn", "confirm_btn", "cancel_btn"}) {
    expected.push_back({"dt_imp", "quit_install_card", button, {{"source_card_id", "installing_card"}, {"error_code", "2"}}});
  }
  // The given error code and duration arrive as text.
  ReportQuitConfirmClick("quit_install_card", "confirm_btn", "installing_card", 2, 37);
  expected.push_back({"dt_clck", "quit_install_card", "confirm_btn",
                      {{"source_card_id", "installing_card"}, {"error_code", "2"}, {"duration_time", "37"}}});
  // A plain quit click carries only the source card.
  ReportQuitClick("quit_install_card", "cancel_btn", "install_start_card");
  expected.push_back({"dt_clck", "quit_install_card", "cancel_btn", {{"source_card_id", "install_start_card"}}});
  // ReportClick forwards its extra parameters as they are.
  ReportClick("custom_install_card", "auto_start_option", {{"setup", "disable"}});
  expected.push_back({"dt_clck", "custom_install_card", "auto_start_option", kDisable});

  // Waits until the expected number of events has arrived, then checks each event's order, fields
  // and distribution keys.
  auto events = korvane::testing::WaitForEvents(collector_, expected.size());
  korvane::testing::ExpectEvents(events, expected, distribution_);
}

// The distribution keys are read when each event is sent, not when the library started.
TEST_F(ReportEventsTest, DistributionKeysAreReadAtEachReport) {
  ReportClick("install_start_card", "install_btn");
  // Changed after the first click, so only the second event may carry the new values.
  GlobalConfig::Instance().channel_id = 2000;
  GlobalConfig::Instance().app_id = "";
  ReportClick("install_start_card", "install_btn");
  auto events = korvane::testing::WaitForEvents(collector_, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["params"]["channel_id"], "2417");
  EXPECT_EQ(events[0]["params"]["appid"], "com.mirovex.game");
  EXPECT_EQ(events[1]["params"]["channel_id"], "2000");
  EXPECT_EQ(events[1]["params"]["appid"], "");
}

}  // namespace

namespace {

// One start of the library per process, so each row is its own test case.
struct DebugCase {
  const char* name;
  // Otherwise a win::REG_* type code for the stored value.
  int value_type;  // 0: no value
  std::uint64_t value;
  // The app key the uploaded event must carry.
  const char* app_key;
};

class DebugSwitchTest : public korvane::testing::MachineTest,
                        public ::testing::WithParamInterface<DebugCase> {};

TEST_P(DebugSwitchTest, RegistryValueSelectsTheUploadsAppKey) {
  korvane::testing::Collector collector;
  ASSERT_TRUE(collector.started());
  WriteMachine(collector.HostsMachineJson());
  ProductEnv::Instance().Init(u"Korvane");
  const DebugCase& c = GetParam();
  // The switch is written before param::Init, so the library's start sees it.
  if (c.value_type != 0) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExW(win::HKEY_LOCAL_MACHINE, ProductEnv::Instance().RegKey(0).c_str(), 0, nullptr, 0,
                                   win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0u);
    // A REG_QWORD takes 8 bytes and any other type 4, with the low byte first.
    std::string bytes(c.value_type == win::REG_QWORD ? 8 : 4, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(c.value >> (8 * i));
    ASSERT_EQ(win::RegSetValueExW(key, u"DEV_enable_ostrel_debug", 0, static_cast<win::DWORD>(c.value_type),
                                  reinterpret_cast<const win::BYTE*>(bytes.data()), static_cast<win::DWORD>(bytes.size())),
              0u);
    win::RegCloseKey(key);
  }
  param::Init();
  ReportClick("install_start_card", "install_btn");
  auto events = korvane::testing::WaitForEvents(collector, 1);
  // Stops the library before the assertions, so a failed ASSERT does not leave it running.
  param::Uninit();
  ASSERT_EQ(events.size(), 1u);
  // Only a REG_QWORD of 1 swaps in the debug key; a DWORD 1 and a QWORD 2 keep the installer's
  // key.
  EXPECT_EQ(events[0]["app_key"], c.app_key);
}

// Each case's name becomes its test name.
INSTANTIATE_TEST_SUITE_P(Values, DebugSwitchTest,
                         ::testing::Values(DebugCase{"Missing", 0, 0, "7QK2XR8TLD5HPV3M"},
                                           DebugCase{"QwordOne", win::REG_QWORD, 1, "TRACEPROBEID7742"},
                                           DebugCase{"DwordOne", win::REG_DWORD, 1, "7QK2XR8TLD5HPV3M"},
                                           DebugCase{"QwordTwo", win::REG_QWORD, 2, "7QK2XR8TLD5HPV3M"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
