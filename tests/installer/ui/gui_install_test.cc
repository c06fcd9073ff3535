// The real, stamped korvane_install under Xvfb, driven by xdotool at the positions the
// window kit's UI trace reports, against the local update service. Every wait is on a
// condition: a trace line, the process's end, a log line or a file.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/sysutil/registry.h"
#include "platform/registry.h"
#include "tests/installer/test_release.h"
#include "tests/installer/ui/installer_gui.h"
#include "tests/platform/duilib/x_screen.h"
#include "tests/support/collector.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"
#include "tests/support/seven_zip_archives.h"
#include "tests/support/update_service.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using korvane::testing::InstallerGui;
using korvane::testing::UpdateService;
using std::chrono::seconds;

[[maybe_unused]] auto* const g_xvfb = ::testing::AddGlobalTestEnvironment(new korvane::testing::XvfbEnvironment);

constexpr char kMain[] = "korvane_install";
constexpr char kBox[] = "korvane_install_messagebox";
constexpr char kPicker[] = "korvane_folder_picker";
constexpr char kComponentPath[] = "/v3/pcqzv_client_update";
constexpr const char16_t* kProductKey = u"SOFTWARE\\Mirovex\\Korvane";
// An app id that would break the app store's command line if it were not encoded.
constexpr char kAppId[] = "com.mirovex.store \\\" --evil";

class InstallerGuiTest : public korvane::testing::InstallerGuiFixture {
 protected:
  void SetUp() override {
    SetUpGui(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(machine_dir() + "/drives/D/games");
    Describe(json::object());
  }

  // machine.json: the service, no proxy, an Intel machine on Windows 10 with two hard disks,
  // the UI trace and a screenshot of every page; then the given fields.
  void Describe(const json& extra) {
    json machine = BaseMachine();
    json disk = {{"seek_penalty", true}, {"trim", false}, {"rotation_rate", 7200}};
    machine["drives"] = {{"C", disk}, {"D", disk}};
    machine.update(extra);
    // No collector here: the installer's uploads go to a refusing loopback port.
    machine["hosts"].update(korvane::testing::Collector::RefusingHosts());
    WriteMachine(machine.dump());
  }

  // A stamped copy of the real installer, started on the Xvfb display (or another one).
  void Launch(const std::vector<std::string>& env = {}) {
    ASSERT_TRUE(gui_->Launch(std::string(R"({"channel_id":2001,"app_id":")") + kAppId + R"(","app_type":1,"build_id":7})",
                             env));
  }

  std::u16string Reg(const std::u16string& key, const std::u16string& name) {
    return sysutil::ReadRegString(win::HKEY_LOCAL_MACHINE, key, name, u"<absent>");
  }
  int ComponentRequests() {
    int n = 0;
    for (const json& r : service_.Requests()) n += r["path"] == kComponentPath;
    return n;
  }
  std::vector<std::string> Screenshots() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(shots_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Close button, then the quit box's confirm: the installer ends.
  void Quit() {
    gui_->ClickFor(kMain, "close_btn", gui_->ControlIs(kBox, "confirm_btn", "text", "退出"));
    gui_->ClickFor(kBox, "confirm_btn", gui_->Ended());
  }

};

TEST_F(InstallerGuiTest, CustomInstallIntoAPickedFolderCompletesAndStartsTheAppStore) {
  ServeRelease();
  Launch();
  json first = gui_->WaitShown(kMain, "install_start_card");
  EXPECT_EQ(first["rect"][2], 664);
  EXPECT_EQ(first["rect"][3], 480);
  EXPECT_EQ(InstallerGui::Control(first, "install_btn")["enabled"], false);

  gui_->ClickFor(kMain, "authorize_option", gui_->ControlIs(kMain, "install_btn", "enabled", true));

  // The custom card: the window grows, the folder picker chooses D:\games.
  gui_->ClickFor(kMain, "expand_label", gui_->ControlIs(kMain, "custom_install_card", "shown", true));
  EXPECT_EQ(gui_->Last(kMain).value_or(json())["rect"][3], 580);
  gui_->ClickFor(kMain, "browse_btn", gui_->ControlIs(kPicker, "path_edit", "text", "此电脑"));
  auto entry = [&](const std::string& text) {
    auto find = [&](const json& line) {
      for (const json& c : line["controls"]) {
        if (c["text"] == text && c["shown"] == true) return c["name"].get<std::string>();
      }
      return std::string();
    };
    return find(gui_->WaitWindow(kPicker, [&](const json& l) { return !find(l).empty(); }));
  };
  gui_->ClickFor(kPicker, entry("D:\\"), gui_->ControlIs(kPicker, "path_edit", "text", "D:\\"));
  gui_->ClickFor(kPicker, entry("games"), gui_->ControlIs(kPicker, "path_edit", "text", "D:\\games"));
  gui_->ClickFor(kPicker, "ok_btn", [&] { return gui_->Closed(kPicker); });
  // The main window's line with the picked folder follows the picker's close.
  gui_->WaitWindow(kMain, [](const json& l) {
    return InstallerGui::Control(l, "install_path_edit")["text"] == "D:\\games\\Korvane";
  });

  // One option off, then install: the window shrinks to 464 and shows the installing page.
  gui_->ClickFor(kMain, "desktop_link_option", gui_->ControlIs(kMain, "desktop_link_option", "selected", false));
  gui_->ClickFor(kMain, "install_btn", gui_->ControlIs(kMain, "installing_card", "shown", true));
  EXPECT_EQ(gui_->Last(kMain).value_or(json())["rect"][3], 464);
  json done = WaitCompleted(seconds(120));
  EXPECT_EQ(InstallerGui::Control(done, "installing_card")["shown"], false);
  gui_->ClickFor(kMain, "complete_btn", gui_->Ended());
  EXPECT_EQ(gui_->WaitExit(), 0);

  // Registry: the picked folder, the release, what each setup program wrote.
  EXPECT_EQ(Reg(kProductKey, u"InstallPath"), u"D:\\games\\Korvane");
  EXPECT_EQ(Reg(kProductKey, u"Version"), u"3.1.4");
  EXPECT_EQ(sysutil::ReadRegQword(win::HKEY_LOCAL_MACHINE, kProductKey, u"ChannelId", 0), 2001u);
  EXPECT_EQ(Reg(u"SOFTWARE\\Mirovex\\Korvane\\Korvane", u"Version"), u"1.0.1");
  EXPECT_EQ(Reg(u"SOFTWARE\\KorvaneBox", u"Version"), u"1.0.2");
  EXPECT_EQ(Reg(u"SOFTWARE\\Mirovex\\Korvane\\Image", u"Version"), u"1.0.3");
  // Files: every component extracted into the data folder; the desktop option off for each setup.
  std::u16string data = Reg(kProductKey, u"KorvaneData");
  for (const char* name : {"Store", "Box", "Image"}) {
    SCOPED_TRACE(name);
    std::u16string n(name, name + std::strlen(name));
    EXPECT_EQ(ReadFile(HostPath(data + u"\\Component\\" + n + u"\\bin\\payload.txt")), std::string("payload of ") + name);
  }
  EXPECT_EQ(ReadLines("setup.log"), (std::vector<std::string>{"Store:[--no-create-desktop-link]",
                                                               "Box:[--no-create-desktop-link]",
                                                               "Image:[--no-create-desktop-link]"}));
  // The app store, started with the deep link as one argument, its app id encoded.
  std::vector<std::string> launches = ReadLines("launches.jsonl");
  ASSERT_EQ(launches.size(), 4u);  // three setup programs, then the app store
  json launch = json::parse(launches[3]);
  // In the folder of the app store's version that its setup program recorded.
  EXPECT_EQ(launch["file"], "D:\\games\\Korvane\\Application\\1.0.1\\KorvaneStore.exe");
  EXPECT_EQ(launch["wait"], false);
  EXPECT_EQ(launch["parameters"],
            "\"korvane://client/launchWithPkgName?pkgname=com.mirovex.store%20%22%20--evil&channelId=2001\"");
  std::string log = InstallerLog();
  for (const char* line : {"Install::InstallMain: request compinfo success", "Install::InstallMain: download success",
                           "Install::InstallMain: install comps success", "Install::InstallMain: set registery2 success"}) {
    EXPECT_NE(log.find(std::string(line) + "\n"), std::string::npos) << line;
  }
  // A screenshot of every page: start, custom card, picker, installing, completed.
  std::vector<std::string> shots = Screenshots();
  EXPECT_GE(shots.size(), 5u);
  for (const char* page : {"korvane_install", "korvane_folder_picker"}) {
    EXPECT_TRUE(std::any_of(shots.begin(), shots.end(), [&](const std::string& s) { return s.find(page) != std::string::npos; }));
  }
}

// A user who does not move the mouse: started again on a machine where everything is
// installed, the installer opens its window at the screen's corner, over the pointer that
// rests where the last run's completion button was, and centres it, so that the button comes
// under the pointer again without a motion. The click there, in place, ends it again.
TEST_F(InstallerGuiTest, CompletionButtonTakesTheClickOfAPointerLeftRestingOnIt) {
  korvane::testing::InstallEverything();
  auto complete = [&] {
    fs::remove(machine_dir() + "/ui_trace.jsonl");
    Launch();
    gui_->WaitShown(kMain, "install_complete_card");
    gui_->ClickFor(kMain, "complete_btn", gui_->Ended());
    EXPECT_EQ(gui_->WaitExit(), 0);
  };
  complete();
  const std::optional<win::POINT> left_at = screen_.Pointer();
  ASSERT_TRUE(left_at.has_value());
  complete();
  // The second click's spot is where the first left the pointer: it was made in place.
  EXPECT_EQ(screen_.Pointer(), left_at);
}

TEST_F(InstallerGuiTest, UnreachableServiceShowsTheErrorOnTheInstallingPage) {
  Describe({{"hosts", {{std::string(UpdateService::kReleaseHost) + ":443",
                        "127.0.0.1:" + std::to_string(korvane::testing::ClosedPort())}}}});
  Launch();
  AcceptAndInstall();
  json failed = gui_->WaitWindow(kMain, [](const json& l) {
    return InstallerGui::Control(l, "installing_precent_label")["text"] == "安装失败，请重试";
  });
  EXPECT_EQ(InstallerGui::Control(failed, "installing_card")["shown"], true);
  EXPECT_NE(InstallerLog().find("Install::InstallMain: request compinfo fail\n"), std::string::npos) << InstallerLog();
  Quit();
  EXPECT_EQ(gui_->WaitExit(), 0);
}

TEST_F(InstallerGuiTest, RefusedMachineShowsTheOneButtonBoxThenExits) {
  struct Case {
    const char* name;
    json machine;
    bool asks_switch;
  };
  const Case cases[] = {
      {"Windows 8.1", {{"windows", {{"major", 6}, {"minor", 3}, {"build", 9600}}}}, false},
      {"AMD with the switch off", {{"cpu_brand", "AMD Ryzen 7 5800X 8-Core Processor"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(machine_dir() + "/ui_trace.jsonl");
    Describe(c.machine);
    service_.SetRoute("POST", "/v3/pcqzv_get_quillet_conf", UpdateService::AmdSwitchReply(false));
    int before = static_cast<int>(service_.Requests().size());
    Launch();
    json box = gui_->WaitWindow(kBox, [](const json& l) { return InstallerGui::Control(l, "confirm_btn")["text"] == "退出"; });
    EXPECT_EQ(InstallerGui::Control(box, "title_label")["text"], "安装失败");
    EXPECT_EQ(InstallerGui::Control(box, "cancel_btn")["shown"], false);
    EXPECT_FALSE(gui_->Last(kMain).has_value());  // the box comes before the window shows
    gui_->ClickFor(kBox, "confirm_btn", gui_->Ended());
    EXPECT_EQ(gui_->WaitExit(), 0);
    EXPECT_EQ(static_cast<int>(service_.Requests().size()) - before, c.asks_switch ? 1 : 0);
    EXPECT_EQ(InstallerLog().find("request compinfo"), std::string::npos);
  }
}

TEST_F(InstallerGuiTest, QuitDuringTheInstallationCancelGoesOnConfirmEndsCleanly) {
  // The component list takes long: the worker is inside its HTTP request while the user quits.
  service_.SetRoute("POST", kComponentPath, json{{"status", 200}, {"body", "{}"}, {"delay_ms", 60000}});
  Launch();
  AcceptAndInstall();
  ASSERT_TRUE(gui_->child().WaitFor([&] { return ComponentRequests() == 1; }, seconds(30)));

  gui_->ClickFor(kMain, "close_btn", gui_->ControlIs(kBox, "cancel_btn", "text", "取消"));
  gui_->ClickFor(kBox, "cancel_btn", [&] { return gui_->Closed(kBox); });
  EXPECT_TRUE(gui_->child().Running());
  EXPECT_EQ(InstallerGui::Control(gui_->Last(kMain).value_or(json()), "installing_card")["shown"], true);

  auto start = std::chrono::steady_clock::now();
  Quit();
  EXPECT_EQ(gui_->WaitExit(), 0);  // without waiting for the worker
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(45));
  EXPECT_EQ(gui_->child().term_signal(), 0);
  EXPECT_EQ(ReadFile(machine_dir() + "/installer.out"), "");  // no sanitizer or runtime report
  // Nothing registered beyond the channel that start-up writes.
  EXPECT_EQ(Reg(kProductKey, u"InstallPath"), u"<absent>");
  EXPECT_EQ(InstallerLog().find("request compinfo"), std::string::npos);
}

TEST_F(InstallerGuiTest, FailedExtractionShowsItsText) {
  // An archive whose MD5 matches but whose bytes are no 7z.
  WriteFile(served_ + "/Broken.7z", std::string(4096, 'x'));
  json components = json::array({korvane::testing::TestArchiveEntry("Broken", 1, served_ + "/Broken.7z")});
  service_.SetRoute("POST", kComponentPath, UpdateService::ComponentListReply("3.1.4", components));
  Launch();
  AcceptAndInstall();
  gui_->WaitWindow(kMain, [](const json& l) { return InstallerGui::Control(l, "installing_precent_label")["text"] == "安装失败，请重试"; });
  std::string log = InstallerLog();
  EXPECT_NE(log.find("Install::InstallComps: extract file fail"), std::string::npos) << log;
  EXPECT_NE(log.find("Install::InstallMain: install comps fail\n"), std::string::npos) << log;
  EXPECT_EQ(Reg(kProductKey, u"InstallPath"), u"<absent>");  // rolled back
  Quit();
  EXPECT_EQ(gui_->WaitExit(), 0);
}

// The session ends under the installer (its display goes away): it ends at once, saying why,
// instead of waiting at full speed for a server that is gone.
TEST_F(InstallerGuiTest, DisplayGoneEndsTheInstaller) {
  korvane::testing::ChildProcess server;
  std::string display = korvane::testing::StartXvfb(server);
  ASSERT_FALSE(display.empty()) << "cannot start Xvfb";
  Launch({"DISPLAY=" + display});
  gui_->WaitShown(kMain, "install_start_card");
  server.Terminate(seconds(10));
  EXPECT_EQ(gui_->WaitExit(seconds(10)), 1);
  EXPECT_NE(ReadFile(machine_dir() + "/installer.out").find("window kit: the display is gone; ending\n"),
            std::string::npos)
      << ReadFile(machine_dir() + "/installer.out");
}

// After start-up, while the window waits for the user, the work folder is renamed aside and
// a link to C:\\Windows\\System32 put in its place, where files of the installer's names stand.
// Each step that meets the link fails as that step fails: the download ends the run with its
// error, nothing behind the link is read, written or removed, and nothing is installed.
TEST_F(InstallerGuiTest, WorkFolderSwappedForALinkAfterStartUpIsNeverFollowed) {
  ServeRelease({{"Store", 1}});
  const std::string system = HostPath(u"C:\\Windows\\System32");
  for (const char* file : {"Store.7z", "Store.7z.tessel", "Store.7z.tslindex", "7za.dll", "korvane_install.log",
                           "drivers/etc/hosts"}) {
    WriteFile(system + "/" + file, std::string("system file ") + file);
  }
  Launch();
  gui_->WaitShown(kMain, "install_start_card");
  const std::string work = HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane");
  fs::rename(work, work + ".aside");
  fs::create_directory_symlink(system, work);
  const auto behind = korvane::testing::SnapshotTree(system);

  AcceptAndInstall();
  // The download's own error text.
  gui_->WaitWindow(kMain, [](const json& l) {
    return InstallerGui::Control(l, "installing_precent_label")["text"] == "网络下载失败，请检查网络后重新安装";
  });
  EXPECT_EQ(korvane::testing::TreeDifferences(behind, korvane::testing::SnapshotTree(system)),
            std::vector<std::string>{});
  // The log stays the one opened at start-up, in the folder now aside.
  const std::string log = ReadFile(work + ".aside/korvane_install.log");
  EXPECT_NE(log.find("Install::InstallMain: download fail\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("install comps"), std::string::npos) << log;
  EXPECT_EQ(Reg(kProductKey, u"InstallPath"), u"<absent>");
  EXPECT_TRUE(ReadLines("setup.log").empty());
  Quit();
  EXPECT_EQ(gui_->WaitExit(), 0);
}

// Before the installer starts, the user's own program puts a link to C:\\Windows\\System32 in
// place of the reporting library's store folder in its application data, where an empty file
// stands under every name the store could have. The elevated installer opens no store through
// the link: System32 stays as it was, and the installation completes without the store.
TEST_F(InstallerGuiTest, AStoreFolderLinkedToTheSystemFolderIsNeverOpened) {
  ServeRelease({{"Store", 1}});
  const std::string system = HostPath(u"C:\\Windows\\System32");
  WriteFile(system + "/drivers/etc/hosts", "system file");
  // The store's name under the installer's built-in analytics key.
  const std::string key = "zq_7QK2XR8TLD5HPV3M_0e.db";
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) WriteFile(system + "/" + key + suffix, "");
  const std::string store_folder = HostPath(u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex\\Korvane\\db");
  fs::create_directories(fs::path(store_folder).parent_path());
  fs::create_directory_symlink(system, store_folder);
  const auto behind = korvane::testing::SnapshotTree(system);

  Launch();
  AcceptAndInstall();
  WaitCompleted(seconds(120));
  gui_->ClickFor(kMain, "complete_btn", gui_->Ended());
  EXPECT_EQ(gui_->WaitExit(), 0);

  EXPECT_EQ(korvane::testing::TreeDifferences(behind, korvane::testing::SnapshotTree(system)),
            std::vector<std::string>{});
  EXPECT_TRUE(fs::is_symlink(store_folder));
  EXPECT_NE(Reg(kProductKey, u"InstallPath"), u"<absent>");
  const std::string log = InstallerLog();
  EXPECT_NE(log.find("Install::InstallMain: install comps success\n"), std::string::npos) << log;
}

}  // namespace
