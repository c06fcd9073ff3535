// The machine check against the local update service: Windows 10 or later, and on an AMD
// processor the remote switch, which counts as on whenever it cannot be read. A refused
// machine gets error 100, the one-button box, and a window that closes with code 1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "installer/global_config.h"
#include "installer/http_client.h"
#include "installer/install.h"
#include "installer/install_worker.h"
#include "installer/sysutil/system.h"
#include "installer/ui/machine_check.h"
#include "platform/bounded_json.h"
#include "tests/installer/ui/main_window_fixture.h"
#include "tests/support/json_nesting.h"
#include "tests/support/update_service.h"
#include "tests/support/wait_until.h"

namespace {

using nlohmann::json;
using korvane::testing::UpdateService;
using korvane::testing::WaitUntil;

// Route of the switch request: each case sets its reply here, and SwitchRequests counts the
// service's logged requests by this path.
constexpr char kSwitchPath[] = "/v3/pcqzv_get_quillet_conf";
// Brands written into the machine description's cpu_brand. The cases expect the switch to be asked
// only for kAmd on Windows 10; kIntel and the empty brand never trigger a request.
constexpr char kIntel[] = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
constexpr char kAmd[] = "AMD Ryzen 7 5800X 8-Core Processor";

class MachineCheckTest : public korvane::testing::MainWindowTest {
 protected:
  // The service must be up before any case runs, because every switch route and machine
  // description points at it; a failed start stops the test.
  void SetUp() override {
    MainWindowTest::SetUp();
    ASSERT_TRUE(service_.Start());
  }

  // Rewrites the machine description on top of the service's own JSON, with URL opening off, no
  // proxy, and the given brand and Windows version.
  void Describe(const char* brand, const json& windows, bool reachable = true) {
    json machine = service_.MachineJson();
    machine["open_urls"] = false;
    machine["proxy"] = json::object();
    machine["cpu_brand"] = brand;
    machine["windows"] = windows;
    // Maps the release host's port 443 to a closed local port, so the switch request fails to
    // connect and never reaches the service. The "service unreachable" case expects request error
    // code 0 and zero requests from this.
    if (!reachable) {
      machine["hosts"][std::string(UpdateService::kReleaseHost) + ":443"] =
          "127.0.0.1:" + std::to_string(korvane::testing::ClosedPort());
    }
    WriteMachine(machine.dump());
  }

  // The count covers every request since the service started. Each case subtracts the count taken
  // before its check, and every switch request must be a POST for the AMD group.
  int SwitchRequests() {
    int n = 0;
    for (const json& r : service_.Requests()) {
      if (r["path"] == kSwitchPath) {
        ++n;
        EXPECT_EQ(r["method"], "POST");
        EXPECT_EQ(r["body"], R"({"group":"cpu.amd"})");
      }
    }
    return n;
  }

  // The log is opened in append mode by the fixture, so it keeps earlier cases' lines; the brand
  // line is therefore checked with rfind and the case's own line with find.
  std::string Log() {
    return ReadFile(HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane\\korvane_install.log"));
  }

  UpdateService service_;
};

// Version 6.3 is below 10, so kWin81 refuses the machine before the switch is asked, with either
// brand.
const json kWin10 = {{"major", 10}, {"minor", 0}, {"build", 19045}};
const json kWin81 = {{"major", 6}, {"minor", 3}, {"build", 9600}};

TEST_F(MachineCheckTest, DecidesByWindowsVersionProcessorAndSwitch) {
  // Wraps value as the text of the reply's single config item. beside, when given, becomes a
  // sibling "x" of config, so the whole reply can be nested deeper without touching the value.
  auto value_reply = [](const std::string& value, const json& beside = nullptr) {
    json item = {{"key_values", json::array({{{"value", value}}})}};
    json reply = {{"config", {{"items", json::array({item})}}}};
    if (!beside.is_null()) reply["x"] = beside;
    return UpdateService::JsonReply(reply);
  };
  // The nesting bound of the bounded JSON reader. The nested cases go to exactly this depth, which
  // is accepted, and one level past it, which is refused.
  const std::size_t bound = platform::kMaxJsonDepth;
  const std::string off = R"({"enable":false})";
  // Puts the nesting inside the value text itself, which is parsed as JSON a second time, so the
  // bound is tested on that inner parse as well as on the reply.
  auto off_nested = [&](std::size_t levels) { return R"({"enable":false,"x":)" + korvane::testing::Nested(levels).dump() + "}"; };
  // Either nesting past the bound logs this line and counts as an unreadable switch, so the
  // machine is allowed.
  const std::string too_deep =
      "`anonymous-namespace'::AmdEnable: amdenable request fail: json parse [json.exception.parse_error.101] parse "
      "error: nested deeper than " + std::to_string(bound) + " levels\n";
  struct Case {
    const char* name;
    const char* brand;
    json windows;
    std::optional<json> reply;  // nullopt: the service cannot be reached
    bool allowed;
    // Number of switch requests this case must add to the service's log.
    int requests;
    const char* log_line;  // expected in the log, or nullptr
  };
  // Only "AMD, switch off" on Windows 10 and the two Windows 8.1 cases refuse. Every reply that
  // cannot be read as a boolean switch allows: a text value, no items, not JSON, too deep, empty,
  // unreachable or too long. Each of those is logged as a failed request.
  const Case cases[] = {
      {"Windows 8.1 on Intel", kIntel, kWin81, UpdateService::AmdSwitchReply(true), false, 0, nullptr},
      {"Windows 8.1 on AMD asks nothing", kAmd, kWin81, UpdateService::AmdSwitchReply(true), false, 0, nullptr},
      {"Intel on Windows 10", kIntel, kWin10, UpdateService::AmdSwitchReply(false), true, 0, nullptr},
      {"no brand", "", kWin10, UpdateService::AmdSwitchReply(false), true, 0, nullptr},
      {"AMD, switch off", kAmd, kWin10, UpdateService::AmdSwitchReply(false), false, 1, nullptr},
      {"AMD, switch on", kAmd, kWin10, UpdateService::AmdSwitchReply(true), true, 1, nullptr},
      {"AMD, switch as a text", kAmd, kWin10, value_reply(R"({"enable":"false"})"), true, 1,
       "`anonymous-namespace'::AmdEnable: amdenable request fail: json parse [json.exception.type_error.302] "
       "type must be boolean, but is string\n"},
      {"AMD, no items", kAmd, kWin10, UpdateService::JsonReply({{"config", {{"items", json::array()}}}}), true, 1,
       "`anonymous-namespace'::AmdEnable: amdenable request fail: json parse "},
      {"AMD, reply not JSON", kAmd, kWin10, json{{"body", "<html>"}}, true, 1,
       "`anonymous-namespace'::AmdEnable: amdenable request fail: json parse "},
      // Nesting: each text itself is its first level.
      {"AMD, switch off, reply nested to the bound", kAmd, kWin10, value_reply(off, korvane::testing::Nested(bound - 1)), false, 1,
       nullptr},
      {"AMD, switch off, value nested to the bound", kAmd, kWin10, value_reply(off_nested(bound - 1)), false, 1,
       nullptr},
      {"AMD, switch off, reply nested past the bound", kAmd, kWin10, value_reply(off, korvane::testing::Nested(bound)), true, 1,
       too_deep.c_str()},
      {"AMD, switch off, value nested past the bound", kAmd, kWin10, value_reply(off_nested(bound)), true, 1,
       too_deep.c_str()},
      {"AMD, empty reply", kAmd, kWin10, json{{"body", ""}}, true, 1,
       "`anonymous-namespace'::AmdEnable: amdenable request fail: request error code 0\n"},
      {"AMD, service unreachable", kAmd, kWin10, std::nullopt, true, 0,
       "`anonymous-namespace'::AmdEnable: amdenable request fail: request error code 0\n"},
      // The switch is off, but in a reply longer than any is let into memory: not read.
      {"AMD, reply past the memory limit", kAmd, kWin10,
       service_.PaddedReply(UpdateService::AmdSwitchReply(false), HttpClient::kMaxMemoryBody + 1, "long.json"), true, 1,
       "`anonymous-namespace'::AmdEnable: amdenable request fail: request error code 8\n"},
  };
  Open();  // the box's skin comes with the main window's resources
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Describe(c.brand, c.windows, c.reply.has_value());
    // The unreachable case still gets an "on" route, but its request never arrives because of the
    // closed port, so it adds 0 requests.
    service_.SetRoute("POST", kSwitchPath, c.reply.value_or(UpdateService::AmdSwitchReply(true)));
    int before = SwitchRequests();
    // Reset per case, so a refusal's 100 cannot carry into an allowed case that follows it.
    GlobalConfig::Instance().error_code = 0;
    std::vector<std::string> box;
    // The modal hook records the refusal box's title, text and button, and checks it has no cancel
    // button and no owner before confirming. An allowed machine opens no box, so box stays empty.
    DuiLib::testing::OnModalLoop([&](win::HWND hwnd) {
      for (const char16_t* name : {u"title_label", u"content_label", u"confirm_btn"})
        box.push_back(sysutil::WideToUtf8(DuiLib::testing::ReadControl(hwnd, name)->text));
      EXPECT_FALSE(DuiLib::testing::ReadControl(hwnd, u"cancel_btn")->visible);
      EXPECT_EQ(DuiLib::testing::ReadWindow(hwnd)->owner, nullptr);
      EXPECT_TRUE(DuiLib::testing::Click(hwnd, u"confirm_btn"));
    });
    // InstallFilter is expected to log the brand, ask the switch only where the cases say, and on
    // refusal show the box and leave error code 100 before returning false.
    EXPECT_EQ(InstallFilter(), c.allowed);
    EXPECT_EQ(SwitchRequests() - before, c.requests);
    std::string log = Log();
    // Logged in every case; with the empty brand, the prefix is followed directly by the newline.
    EXPECT_NE(log.rfind(std::string("`anonymous-namespace'::InstallFilter: cpu brand name: ") + c.brand + "\n"),
              std::string::npos);
    if (c.log_line != nullptr) {
      EXPECT_NE(log.find(c.log_line), std::string::npos) << log;
    }
    if (c.allowed) {
      EXPECT_TRUE(box.empty());
      EXPECT_EQ(GlobalConfig::Instance().error_code, 0);
    } else {
      // The refusal box shows one text whether the reason is the Windows version or the switch.
      EXPECT_EQ(box, (std::vector<std::string>{
                         "安装失败",
                         "您的设备型号目前不在我们的内测开放列表中，给您带来了不好的体验，我们深感抱歉。"
                         "正式版上线时间可留意Zelbo的官网通知，敬请期待！",
                         "退出"}));
      EXPECT_EQ(GlobalConfig::Instance().error_code, 100);
    }
  }
}

// force_install is cleared, so window creation runs the check. ui_state starts at 7 to show that
// creation still sets up the first page after the refusal.
TEST_F(MachineCheckTest, RefusedMachineClosesTheWindowWithCodeOne) {
  Describe(kIntel, kWin81);
  GlobalConfig::Instance().force_install = false;
  int boxes = 0;
  // Only a box with a content label is counted; any other modal loop passes through the hook
  // untouched.
  DuiLib::testing::OnModalLoop([&](win::HWND hwnd) {
    if (DuiLib::testing::ReadControl(hwnd, u"content_label")) {
      ++boxes;
      DuiLib::testing::Click(hwnd, u"close_btn");  // any way of closing the box leads on
    }
  });
  GlobalConfig::Instance().ui_state = 7;
  // Built without Open, so neither CenterWindow nor PumpPending runs before ShowModal; the close
  // posted by the refusal is still pending when the loop starts.
  wnd_ = std::make_unique<InstallMainWnd>();
  wnd_->InitResource();
  wnd_->Create(nullptr, u"korvane_install", kMainWindowStyle, 0, win::CW_USEDEFAULT, win::CW_USEDEFAULT, 664, 480);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(GlobalConfig::Instance().error_code, 100);
  // The first page was set up before the posted close takes effect.
  EXPECT_EQ(GlobalConfig::Instance().ui_state, 0);
  // The pending close ends ShowModal's loop with code 1.
  EXPECT_EQ(wnd_->ShowModal(), 1u);
}

// force_install is on, as the fixture leaves it, so even AMD on Windows 8.1 skips the check. No
// switch request, no brand line and no error code follow.
TEST_F(MachineCheckTest, ForcedInstallAsksNothingAndLogsNothing) {
  Describe(kAmd, kWin81);
  GlobalConfig::Instance().force_install = true;
  Open();
  EXPECT_EQ(SwitchRequests(), 0);
  EXPECT_EQ(Log().find("cpu brand name"), std::string::npos);
  EXPECT_EQ(GlobalConfig::Instance().error_code, 0);
}

// A second install click while the first run still works never replaces it or starts
// another one.
TEST_F(MachineCheckTest, SecondInstallClickWhileARunIsLiveStartsNothing) {
  // Windows 10 on Intel passes without asking the switch.
  Describe(kIntel, kWin10);
  // The update reply comes after 1.5 s and is not JSON, so the first run stays live during the
  // extra clicks and then fails.
  service_.SetRoute("POST", "/v3/pcqzv_client_update",
                    json{{"status", 200}, {"body", "not json"}, {"delay_ms", 1500}});
  Open();
  wnd_->OnClickButtonInstall();
  // The repeat clicks prove nothing unless the worker is already running when they come.
  ASSERT_TRUE(InstallWorkerRunning());
  wnd_->OnClickButtonInstall();
  wnd_->OnClickButtonInstall();
  // The one run fails on its reply and says so on the installing page.
  WaitUntil([] { return !InstallWorkerRunning(); }, std::chrono::seconds(10));
  ASSERT_FALSE(InstallWorkerRunning());
  // Applies the failure update that the worker posted to the UI thread before the label is read.
  DuiLib::testing::PumpPending();
  EXPECT_EQ(sysutil::WideToUtf8(Read(u"installing_precent_label").text), "安装失败，请重试");
  int runs = 0;
  // Three clicks while the run was live give exactly one update request.
  for (const json& r : service_.Requests()) runs += r["path"] == "/v3/pcqzv_client_update";
  EXPECT_EQ(runs, 1);
  // Once that run has ended, the button may start a new one.
  wnd_->OnClickButtonInstall();
  WaitUntil([] { return !InstallWorkerRunning(); }, std::chrono::seconds(10));
  // The new run adds its own request: two in total.
  runs = 0;
  for (const json& r : service_.Requests()) runs += r["path"] == "/v3/pcqzv_client_update";
  EXPECT_EQ(runs, 2);
}

}  // namespace
