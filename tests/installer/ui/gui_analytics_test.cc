// The installer's analytics end to end: the real, stamped korvane_install under Xvfb, clicked
// through the paths of an installation against the local update service, with the test
// collector receiving its uploads. Each path produces exactly the installer's events for it, in
// order, with their cards, elements and keys; the terms links open their pages and the
// feedback links the encoded feedback page with the state of that moment; a quit confirmed
// while installing reports the seconds the test itself saw pass; the registry's debug
// switch selects the debug key and the debug log.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/sysutil/registry.h"
#include "platform/registry.h"
#include "tests/installer/analytics_events.h"
#include "tests/installer/test_release.h"
#include "tests/installer/ui/installer_gui.h"
#include "tests/installer/url_query.h"
#include "tests/platform/duilib/x_screen.h"
#include "tests/support/collector.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/text_shape.h"
#include "tests/support/update_service.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::ExpectedEvent;
using korvane::testing::InstallerGui;
using korvane::testing::UpdateService;
using nlohmann::json;
using Events = std::vector<ExpectedEvent>;

[[maybe_unused]] auto* const g_xvfb = ::testing::AddGlobalTestEnvironment(new korvane::testing::XvfbEnvironment);

constexpr char kMain[] = "korvane_install";
constexpr char kBox[] = "korvane_install_messagebox";
constexpr char kComponentPath[] = "/v3/pcqzv_client_update";
constexpr char kRelease[] = "3.1.4";
constexpr char kStart[] = "install_start_card";
constexpr char kCustom[] = "custom_install_card";
constexpr char kInstalling[] = "installing_card";
constexpr char kComplete[] = "install_complete_card";
constexpr char kQuit[] = "quit_install_card";
// The paths of the terms-of-service and privacy pages.
constexpr char kTermsPath[] = "/rule/preview/a6cee666-4bff-4b62-b79e-6a0fd5814740";
constexpr char kPrivacyPath[] = "/document/preview/5a9d7d83b67d4e8eaced5eb5f7f05f6c";

// The installer's events along each path, built up row by row.
const std::map<std::string, std::string> kEnable = {{"setup", "enable"}}, kDisable = {{"setup", "disable"}};

Events StartCard(const char* code, bool terms) {
  return {{code, kStart, "install_btn"},
          {code, kStart, "authorize_option", terms ? kEnable : kDisable},
          {code, kStart, "terms_label"},
          {code, kStart, "expand_btn"}};
}
Events Header(const char* code, const char* card) { return {{code, card, "close_btn"}, {code, card, "mini_btn"}}; }
Events CompleteCard(const char* code) {
  Events e = Header(code, kComplete);
  e.push_back({code, kComplete, "complete_btn"});
  return e;
}
Events QuitCard(const char* code, const char* source, const std::string& error_code) {
  Events e;
  for (const char* button : {"close_btn", "confirm_btn", "cancel_btn"}) {
    e.push_back({code, kQuit, button, {{"source_card_id", source}, {"error_code", error_code}}});
  }
  return e;
}
Events operator+(Events a, const Events& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
ExpectedEvent Click(const char* card, const char* element, std::map<std::string, std::string> extra = {}) {
  return {"dt_clck", card, element, std::move(extra)};
}

class GuiAnalyticsTest;

struct GuiPath {
  const char* name;
  bool debug;                                     // DEV_enable_ostrel_debug = REG_QWORD 1
  std::function<void(GuiAnalyticsTest&)> serve;   // the machine and the service before the start
  std::function<void(GuiAnalyticsTest&)> drive;   // the clicks, until the installer has ended
  Events events;
  // Volatile parameters the first and the last event carry, where the path fixes them.
  std::map<std::string, std::string> first = {}, last = {};
};

void PrintTo(const GuiPath& path, std::ostream* os) { *os << path.name; }

class GuiAnalyticsTest : public korvane::testing::InstallerGuiFixture, public ::testing::WithParamInterface<GuiPath> {
 public:
  void SetUp() override {
    ASSERT_TRUE(collector_.started());
    SetUpGui(std::string("analytics_") + GetParam().name);
    Describe(json::object());
  }

  // machine.json: the service and the collector, an Intel machine on Windows 10 with a
  // 1280 x 800 screen, the UI trace; then the given fields.
  void Describe(const json& extra) {
    json machine = BaseMachine();
    json collector = json::parse(collector_.HostsMachineJson());
    machine["hosts"].update(collector["hosts"]);
    machine["arch"] = 9;
    machine["locale"] = {{"language", "zh"}, {"country", "CN"}};
    machine["installed_memory_kib"] = 16777216;
    machine["screen"] = {{"width", 1280}, {"height", 800}, {"dpi", 96}};
    machine.update(extra);
    if (extra.contains("windows")) {
      const json& w = extra["windows"];
      system_version_ = std::to_string(w["major"].get<int>()) + "." + std::to_string(w["minor"].get<int>()) + "." +
                        std::to_string(w["build"].get<int>());
    }
    WriteMachine(machine.dump());
  }

  // Three components whose setup programs record their versions.
  void ServeRelease() {
    json components = json::array();
    for (const auto& c : std::vector<korvane::testing::TestComponent>{{"Korvane", 1}, {"KorvaneBox", 2}, {"Image", 3}}) {
      components.push_back(korvane::testing::MakeTestComponent(c, machine_dir(), served_));
    }
    service_.SetRoute("POST", kComponentPath, UpdateService::ComponentListReply(kRelease, components));
  }

  const std::string& dir() const { return machine_dir(); }

  void Launch() {
    ASSERT_TRUE(gui_->Launch(R"({"channel_id":2001,"app_id":"com.mirovex.store","app_type":1,"build_id":7})"));
  }

  void AcceptTerms() {
    gui_->WaitShown(kMain, "install_start_card");
    gui_->ClickFor(kMain, "authorize_option", gui_->ControlIs(kMain, "install_btn", "enabled", true));
  }
  // The clicks that start the run and confirm the quit, each noted from just before the
  // click to just after its effect.
  void Install() {
    Clock::time_point before = Clock::now();
    gui_->ClickFor(kMain, "install_btn", gui_->ControlIs(kMain, "installing_card", "shown", true));
    install_click_ = {before, Clock::now()};
  }
  void ConfirmQuit() {
    gui_->ClickFor(kMain, "close_btn", gui_->ControlIs(kBox, "confirm_btn", "text", "退出"));
    Clock::time_point before = Clock::now();
    gui_->ClickFor(kBox, "confirm_btn", gui_->Ended());
    quit_click_ = {before, Clock::now()};
  }
  // Opens the quit box and closes it with its own close button.
  void CloseQuitBox() {
    gui_->ClickFor(kMain, "close_btn", gui_->ControlIs(kBox, "cancel_btn", "text", "取消"));
    gui_->ClickFor(kBox, "close_btn", [this] { return gui_->Closed(kBox); });
  }
  // The window shows nothing of being minimised, so the click's effect waited for is its
  // event at the collector. (Without a window manager the window stays where it was, and
  // the later clicks still reach it.)
  void Minimise() {
    gui_->ClickFor(kMain, "mini_btn", [this] {
      for (const json& e : korvane::testing::CompleteEvents(collector_)) {
        if (e.value("code", "") == "dt_clck" && e["params"].value("element_id", "") == "mini_btn") return true;
      }
      return false;
    });
  }

  // Clicks a link and notes the page it must open: a terms page by its path, or the
  // feedback page with the state text of that moment.
  struct Page {
    std::string terms_path;
    std::string feedback_state;
  };
  void Open(const char* window, const char* control, Page page) {
    std::size_t before = ReadLines("launches.jsonl").size();
    gui_->ClickFor(window, control, [&] { return ReadLines("launches.jsonl").size() > before; });
    pages_.push_back(std::move(page));
  }
  void Feedback(const char* window, const char* control, const std::string& state) { Open(window, control, {"", state}); }
  void TermsPage(const char* control, const char* path) { Open(kMain, control, {path, ""}); }

  // The addresses opened in the browser, in order.
  std::vector<std::string> OpenedUrls() {
    std::vector<std::string> urls;
    for (const std::string& line : ReadLines("launches.jsonl")) {
      json launch = json::parse(line);
      if (launch.value("kind", "") == "url") {
        EXPECT_EQ(launch["wait"], false);
        urls.push_back(launch["file"]);
      }
    }
    return urls;
  }

  using Clock = std::chrono::steady_clock;
  korvane::testing::Collector collector_;
  // The paths' own steps drive the run from outside the fixture.
  using InstallerGuiFixture::gui_;
  using InstallerGuiFixture::served_;
  using InstallerGuiFixture::service_;
  std::vector<Page> pages_;
  std::string system_version_ = "10.0.19045";
  std::optional<std::pair<Clock::time_point, Clock::time_point>> install_click_, quit_click_;
};

TEST_P(GuiAnalyticsTest, PathReportsExactlyTheInstallersEvents) {
  const GuiPath& path = GetParam();
  if (path.serve) path.serve(*this);
  if (path.debug) {
    ASSERT_TRUE(sysutil::WriteRegQword(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane",
                                       u"DEV_enable_ostrel_debug", 1));
  }
  Launch();
  path.drive(*this);
  ASSERT_EQ(gui_->child().Wait(std::chrono::seconds(30)), 0);

  std::vector<json> events = korvane::testing::WaitForEvents(collector_, path.events.size());
  korvane::testing::ExpectEvents(events, path.events,
                                 {{"appid", "com.mirovex.store"}, {"apptype", "1"}, {"channel_id", "2001"}, {"build_id", "7"}});
  ASSERT_FALSE(events.empty());

  // The app key and the debug log follow the registry's switch.
  for (const json& e : events) EXPECT_EQ(e["app_key"], path.debug ? "TRACEPROBEID7742" : "7QK2XR8TLD5HPV3M");
  std::string debug_log = machine_dir() + "/bin/ostrel_report.log";
  EXPECT_EQ(fs::exists(debug_log), path.debug);
  if (path.debug) {
    EXPECT_NE(ReadFile(debug_log).find("sdk init debug:true"), std::string::npos);
  }

  // The static parameters: in full, the same on every event of the run.
  json first = events.front()["params"];
  std::string device = first.value("guid", "");
  EXPECT_TRUE(korvane::testing::MatchesShape(device, std::string(32, 'x'))) << device;
  EXPECT_EQ(first["A3"], device);
  EXPECT_TRUE(korvane::testing::MatchesShape(first.value("session_id", ""), "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX"));
  const std::map<std::string, std::string> statics = {
      {"architecture", "x64"}, {"biz_id", "Korvane"}, {"cpu_core_number", std::to_string(std::thread::hardware_concurrency())},
      {"dpi", "1.00"}, {"graphics_type", ""}, {"graphics_vendor", ""}, {"guid", device}, {"locale", "zh-CN"},
      {"system_type", "windows"}, {"system_version", system_version_},
      {"physical_memory", "16"}, {"resolution", "1280x800"}, {"session_id", first.value("session_id", "")},
      {"cpu_vendor", "Intel"}, {"cpu_model", "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"}};
  // The volatile ones by shape.
  for (const json& e : events) {
    SCOPED_TRACE("seq " + e["params"].value("seq", ""));
    for (const auto& [key, value] : statics) EXPECT_EQ(e["params"].value(key, "<absent>"), value) << key;
    for (const char* key : {"main_version", "kvbx_version", "korvane_version", "image_version"}) {
      EXPECT_TRUE(korvane::testing::IsDottedNumber(e["params"].value(key, ""))) << key;
    }
    EXPECT_TRUE(korvane::testing::MatchesShape(e["params"].value("media_channel", ""), "#"));
    for (const char* key : {"imei", "login_openid", "login_type"}) EXPECT_EQ(e["params"].value(key, "<absent>"), "") << key;
    EXPECT_EQ(e["params"].value("region", ""), "CN");
  }

  // Each terms link opened its page; each feedback link the encoded page of this device, its
  // fields in their order, with the state of its moment.
  std::vector<std::string> urls = OpenedUrls();
  ASSERT_EQ(urls.size(), pages_.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(urls[i]);
    if (!pages_[i].terms_path.empty()) {
      ASSERT_EQ(urls[i].rfind("https://", 0), 0u);
      std::size_t path_start = urls[i].find('/', 8);
      ASSERT_NE(path_start, std::string::npos);
      EXPECT_GT(path_start, 8u);  // a host
      EXPECT_EQ(urls[i].substr(path_start), pages_[i].terms_path);
      continue;
    }
    EXPECT_EQ(urls[i].rfind("https://feedback.mirovex.com/product/440012?", 0), 0u);
    EXPECT_EQ(urls[i].find_first_of(" \"|"), std::string::npos);  // encoded
    EXPECT_EQ(korvane::testing::QueryKeysOf(urls[i]),
              (std::vector<std::string>{"nickname", "avatar", "openid", "clientInfo", "clientVersion", "osVersion",
                                        "customInfo"}));
    auto query = korvane::testing::QueryOf(urls[i]);
    ASSERT_TRUE(query.has_value());
    EXPECT_EQ((*query)["openid"], device);
    EXPECT_EQ((*query)["nickname"], "\xE9\x9A\x90\xE5\xA3\xAB" + device.substr(28));
    EXPECT_TRUE(korvane::testing::MatchesShape((*query)["customInfo"], "korvane-install|" + pages_[i].feedback_state + "|null"))
        << (*query)["customInfo"];
  }

  // A quit confirmed while installing reports the whole seconds since the install click: no
  // fewer than passed from the install click's effect to the confirm click, no more than from
  // the install click to the confirm click's effect.
  for (const json& e : events) {
    if (!e["params"].contains("duration_time")) continue;
    ASSERT_TRUE(install_click_.has_value() && quit_click_.has_value());
    auto whole_seconds = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::seconds>(d).count(); };
    std::string reported = e["params"]["duration_time"];
    ASSERT_TRUE(korvane::testing::MatchesShape(reported, "#")) << reported;
    EXPECT_GE(std::stoll(reported), whole_seconds(quit_click_->first - install_click_->second));
    EXPECT_LE(std::stoll(reported), whole_seconds(quit_click_->second - install_click_->first));
  }

  // The volatile parameters are read at each report: a run that reached the completion page
  // reports the new release and the components' versions from their registry writes on.
  for (const auto& [key, value] : path.first) EXPECT_EQ(events.front()["params"].value(key, "<absent>"), value) << key;
  for (const auto& [key, value] : path.last) EXPECT_EQ(events.back()["params"].value(key, "<absent>"), value) << key;
}

// Volatile values: a machine before the run, after the run's registry writes, and one that
// had everything installed before the installer started.
const std::map<std::string, std::string> kFreshMachine = {
    {"main_version", "1.0.0.0"}, {"korvane_version", "1.0.0.0"}, {"kvbx_version", "1.0.0.0"}, {"image_version", "1.0.0.0"}};
const std::map<std::string, std::string> kInstalledRelease = {{"main_version", kRelease},
                                                              {"korvane_version", "1.0.1"},
                                                              {"kvbx_version", "1.0.2"},
                                                              {"image_version", "1.0.3"},
                                                              {"media_channel", "2001"}};
std::map<std::string, std::string> InstalledMachine() {
  std::map<std::string, std::string> values = korvane::testing::InstalledVersions();
  values["media_channel"] = "2000";
  return values;
}
const std::map<std::string, std::string> kInstalledMachine = InstalledMachine();

const GuiPath kPaths[] = {
    {"Success", false, [](GuiAnalyticsTest& t) { t.ServeRelease(); },
     [](GuiAnalyticsTest& t) {
       t.AcceptTerms();
       t.gui_->ClickFor(kMain, "expand_label", t.gui_->ControlIs(kMain, "custom_install_card", "shown", true));
       t.gui_->ClickFor(kMain, "desktop_link_option", t.gui_->ControlIs(kMain, "desktop_link_option", "selected", false));
       t.Install();
       t.gui_->WaitWindow(kMain, [](const json& l) { return InstallerGui::Control(l, "install_complete_card")["shown"] == true; },
                         std::chrono::seconds(120));
       t.gui_->ClickFor(kMain, "complete_btn", t.gui_->Ended());
     },
     StartCard("dt_imp", false) + Events{Click(kStart, "authorize_option", kEnable), Click(kStart, "expand_btn"),
                                         {"dt_imp", kCustom, "start_menu_option", kEnable},
                                         {"dt_imp", kCustom, "desktop_link_option", kEnable},
                                         {"dt_imp", kCustom, "auto_start_option", kEnable},
                                         Click(kCustom, "desktop_link_option", kDisable), Click(kStart, "install_btn")} +
         StartCard("dt_imp_end", true) +
         Events{{"dt_imp_end", kCustom, "start_menu_option", kEnable},
                {"dt_imp_end", kCustom, "desktop_link_option", kDisable},
                {"dt_imp_end", kCustom, "auto_start_option", kEnable}} +
         Header("dt_imp", kInstalling) + Header("dt_imp_end", kInstalling) + CompleteCard("dt_imp") +
         Events{Click(kComplete, "complete_btn")} + CompleteCard("dt_imp_end"),
     kFreshMachine, kInstalledRelease},

    {"QuitOnCompletion", false, [](GuiAnalyticsTest& t) { t.ServeRelease(); },
     [](GuiAnalyticsTest& t) {
       t.AcceptTerms();
       t.Install();
       t.gui_->WaitWindow(kMain, [](const json& l) { return InstallerGui::Control(l, "install_complete_card")["shown"] == true; },
                          std::chrono::seconds(120));
       t.ConfirmQuit();
     },
     // Confirmed on the completion page: no duration, and the completion card's exposure ends.
     StartCard("dt_imp", false) + Events{Click(kStart, "authorize_option", kEnable), Click(kStart, "install_btn")} +
         StartCard("dt_imp_end", true) + Header("dt_imp", kInstalling) + Header("dt_imp_end", kInstalling) +
         CompleteCard("dt_imp") + Events{Click(kComplete, "close_btn")} + QuitCard("dt_imp", kComplete, "0") +
         Events{Click(kQuit, "confirm_btn", {{"source_card_id", kComplete}})} + QuitCard("dt_imp_end", kComplete, "0") +
         CompleteCard("dt_imp_end"),
     kFreshMachine, kInstalledRelease},

    {"FailedDownload", false,
     [](GuiAnalyticsTest& t) {
       // The archive listed is not served: the segmented and the plain download both fail.
       json entry = korvane::testing::MakeTestComponent({"Korvane", 1}, t.dir(), t.served_);
       fs::remove(t.served_ + "/Korvane.7z");
       t.service_.SetRoute("POST", kComponentPath, UpdateService::ComponentListReply(kRelease, json::array({entry})));
     },
     [](GuiAnalyticsTest& t) {
       t.AcceptTerms();
       t.Install();
       t.gui_->WaitWindow(kMain, [](const json& l) {
         return InstallerGui::Control(l, "installing_precent_label")["text"] == "网络下载失败，请检查网络后重新安装";
       });
       t.Feedback(kMain, "feedback_label", "state-2-code-2-message-curl-code-#-http-status-404-http-error-code-0");
       t.Minimise();
       t.ConfirmQuit();
     },
     StartCard("dt_imp", false) + Events{Click(kStart, "authorize_option", kEnable), Click(kStart, "install_btn")} +
         StartCard("dt_imp_end", true) + Header("dt_imp", kInstalling) +
         // A failed download sends its "error" message twice: two error events.
         Events(2, {"dt_error", kInstalling, "",
                    {{"error_code", "2"}, {"error_message", "~curl-code-#-http-status-404-http-error-code-0"}}}) +
         Events{Click(kInstalling, "mini_btn"), Click(kInstalling, "close_btn")} +
         QuitCard("dt_imp", kInstalling, "2") +
         Events{Click(kQuit, "confirm_btn", {{"source_card_id", kInstalling}, {"error_code", "2"}, {"duration_time", "~#"}})} +
         QuitCard("dt_imp_end", kInstalling, "2")},

    {"RefusedMachine", true,
     [](GuiAnalyticsTest& t) { t.Describe({{"windows", {{"major", 6}, {"minor", 3}, {"build", 9600}}}}); },
     [](GuiAnalyticsTest& t) {
       t.gui_->WaitWindow(kBox, [](const json& l) { return InstallerGui::Control(l, "confirm_btn")["text"] == "退出"; });
       t.Feedback(kBox, "feedback_icon", "state-0-code-100-message-");
       t.gui_->ClickFor(kBox, "confirm_btn", t.gui_->Ended());
     },
     Events{{"dt_error", kInstalling, "", {{"error_code", "100"}, {"error_message", ""}}}} + StartCard("dt_imp", false)},

    {"QuitMidway", false,
     [](GuiAnalyticsTest& t) {
       // The component list takes long: the user quits while the worker waits for it.
       t.service_.SetRoute("POST", kComponentPath, json{{"status", 200}, {"body", "{}"}, {"delay_ms", 60000}});
     },
     [](GuiAnalyticsTest& t) {
       t.AcceptTerms();
       t.Install();
       t.Feedback(kMain, "feedback_icon", "state-2-code-0-message-");
       t.gui_->ClickFor(kMain, "close_btn", t.gui_->ControlIs(kBox, "cancel_btn", "text", "取消"));
       t.Feedback(kBox, "feedback_label", "state-2-code-0-message-");
       t.gui_->ClickFor(kBox, "cancel_btn", [&t] { return t.gui_->Closed(kBox); });
       t.ConfirmQuit();
     },
     StartCard("dt_imp", false) + Events{Click(kStart, "authorize_option", kEnable), Click(kStart, "install_btn")} +
         StartCard("dt_imp_end", true) + Header("dt_imp", kInstalling) + Events{Click(kInstalling, "close_btn")} +
         QuitCard("dt_imp", kInstalling, "0") + Events{Click(kQuit, "cancel_btn", {{"source_card_id", kInstalling}})} +
         QuitCard("dt_imp_end", kInstalling, "0") + Events{Click(kInstalling, "close_btn")} +
         QuitCard("dt_imp", kInstalling, "0") +
         Events{Click(kQuit, "confirm_btn", {{"source_card_id", kInstalling}, {"error_code", "0"}, {"duration_time", "~#"}})} +
         QuitCard("dt_imp_end", kInstalling, "0")},

    {"StartPage", false, nullptr,
     [](GuiAnalyticsTest& t) {
       t.gui_->WaitShown(kMain, kStart);
       t.TermsPage("agreement_label", kTermsPath);
       t.TermsPage("policy_label", kPrivacyPath);
       t.gui_->ClickFor(kMain, "expand_btn", t.gui_->ControlIs(kMain, "custom_install_card", "shown", true));
       t.gui_->ClickFor(kMain, "expand_label", t.gui_->ControlIs(kMain, "custom_install_card", "shown", false));
       t.CloseQuitBox();
       t.Minimise();
       t.ConfirmQuit();
     },
     // Both terms links report one element; collapsing ends the custom card's exposure; the
     // quit box's own close button is not its cancel button; a quit confirmed here carries
     // no duration.
     StartCard("dt_imp", false) +
         Events{Click(kStart, "terms_label"), Click(kStart, "terms_label"), Click(kStart, "expand_btn"),
                {"dt_imp", kCustom, "start_menu_option", kEnable},
                {"dt_imp", kCustom, "desktop_link_option", kEnable},
                {"dt_imp", kCustom, "auto_start_option", kEnable},
                Click(kStart, "expand_btn"),
                {"dt_imp_end", kCustom, "start_menu_option", kEnable},
                {"dt_imp_end", kCustom, "desktop_link_option", kEnable},
                {"dt_imp_end", kCustom, "auto_start_option", kEnable},
                Click(kStart, "close_btn")} +
         QuitCard("dt_imp", kStart, "0") + Events{Click(kQuit, "close_btn", {{"source_card_id", kStart}})} +
         QuitCard("dt_imp_end", kStart, "0") + Events{Click(kStart, "mini_btn"), Click(kStart, "close_btn")} +
         QuitCard("dt_imp", kStart, "0") + Events{Click(kQuit, "confirm_btn", {{"source_card_id", kStart}})} +
         QuitCard("dt_imp_end", kStart, "0")},

    {"AllInstalled", false, [](GuiAnalyticsTest&) { korvane::testing::InstallEverything(); },
     [](GuiAnalyticsTest& t) {
       t.gui_->WaitShown(kMain, kComplete);
       t.gui_->ClickFor(kMain, "complete_btn", t.gui_->Ended());
     },
     // Only the completion card; the stamped channel is not written over an installed product.
     CompleteCard("dt_imp") + Events{Click(kComplete, "complete_btn")} + CompleteCard("dt_imp_end"),
     kInstalledMachine, kInstalledMachine},

    {"RefusedAllInstalled", false,
     [](GuiAnalyticsTest& t) {
       t.Describe({{"windows", {{"major", 6}, {"minor", 3}, {"build", 9600}}}});
       korvane::testing::InstallEverything();
     },
     [](GuiAnalyticsTest& t) {
       t.gui_->WaitWindow(kBox, [](const json& l) { return InstallerGui::Control(l, "confirm_btn")["text"] == "退出"; });
       t.gui_->ClickFor(kBox, "confirm_btn", t.gui_->Ended());
     },
     Events{{"dt_error", kInstalling, "", {{"error_code", "100"}, {"error_message", ""}}}} + CompleteCard("dt_imp"),
     kInstalledMachine, kInstalledMachine},
};

INSTANTIATE_TEST_SUITE_P(Paths, GuiAnalyticsTest, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
