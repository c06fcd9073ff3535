// A whole installation, headless, against the local update service: real 7z archives made
// by 7zz, each holding a Setup.exe script that records its arguments, writes its component's
// registry value and key file through korvane-reg, and exits with the code the test chose.
#include "installer/install.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <type_traits>

#include "installer/global_config.h"
#include "installer/http_client.h"
#include "installer/install_notify.h"
#include "installer/logger.h"
#include "installer/product_env.h"
#include "installer/seven_zip_dll.h"
#include "installer/sysutil/md5.h"
#include "installer/sysutil/registry.h"
#include "platform/bit7z/bit7z_library.h"
#include "platform/bit7z/bit_extractor.h"
#include "platform/bounded_json.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/installer/install_flow_fixture.h"
#include "tests/installer/test_release.h"
#include "tests/support/json_nesting.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/redirection_trust.h"
#include "tests/support/seven_zip_archives.h"
#include "tests/support/small_disk.h"
#include "tests/support/text_shape.h"
#include "tests/support/update_service.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using korvane::testing::Component;
using korvane::testing::InstallFlowTest;
using korvane::testing::Nested;
using korvane::testing::kComponentPath;
using korvane::testing::kDataDir;
using korvane::testing::kExtractFileFail;
using korvane::testing::kProductKey;
using korvane::testing::kWorkDir;
using korvane::testing::Occurrences;
using korvane::testing::RecordingNotify;
using korvane::testing::ThenOnceDownloaded;
using korvane::testing::UpdateService;

TEST_F(InstallFlowTest, ThreeComponentsInstallEndToEnd) {
  ServeThree();
  RunInstall();

  // Messages: downloads first, then one "install" per component, then "complete".
  std::vector<json> messages = notify_.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), json({{"state", "complete"}}));
  std::vector<json> installs = notify_.Of("install");
  ASSERT_EQ(installs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(installs[i], json({{"state", "install"}, {"progress", i + 1}, {"total", 3}, {"component", i + 1}}));
  }
  size_t first_install = 0;
  while (messages[first_install]["state"] != "install") ++first_install;
  for (size_t i = 0; i < first_install; ++i) EXPECT_EQ(messages[i]["state"], "download");
  EXPECT_TRUE(Errors().empty());

  // The request the service received.
  auto requests = service_.Requests();
  ASSERT_FALSE(requests.empty());
  json body = json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(requests[0]["path"], kComponentPath);
  EXPECT_TRUE(korvane::testing::MatchesShape(body["guid"].get<std::string>(), "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX")) << body["guid"];
  EXPECT_EQ(requests[0]["body"], R"({"guid":")" + body["guid"].get<std::string>() + R"(","scene":2,"supply_channel":2000})");

  // Registry: both product writes, what the setup programs wrote, the registrations.
  EXPECT_EQ(Reg(kProductKey, u"InstallPath"), u"C:\\Program Files\\Mirovex\\Korvane");
  EXPECT_EQ(Reg(kProductKey, u"KorvaneData"), kDataDir);
  EXPECT_EQ(Reg(kProductKey, u"Version"), u"3.1.4");
  EXPECT_EQ(RegQword(kProductKey, u"ChannelId"), 2000u);
  EXPECT_EQ(Reg(u"SOFTWARE\\Mirovex\\Korvane\\Korvane", u"Version"), u"1.0.1");
  EXPECT_EQ(Reg(u"SOFTWARE\\KorvaneBox", u"Version"), u"1.0.2");
  EXPECT_EQ(Reg(u"SOFTWARE\\Mirovex\\Korvane\\Image", u"Version"), u"1.0.3");
  const std::u16string uninstall = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Korvane";
  const std::u16string app = u"C:\\Program Files\\Mirovex\\Korvane\\Application";
  EXPECT_EQ(Reg(uninstall, u"UninstallString"), app + u"\\Uninstall.exe");
  EXPECT_EQ(Reg(uninstall, u"DisplayIcon"), app + u"\\Uninstall.exe");
  EXPECT_EQ(Reg(uninstall, u"DisplayVersion"), u"3.1.4");
  EXPECT_EQ(Reg(uninstall, u"DisplayName"), u"MirovexZelbo");
  EXPECT_EQ(Reg(uninstall, u"Publisher"), u"Mirovex科技有限公司");
  EXPECT_EQ(Reg(u"Korvane", u"URL Protocol", win::HKEY_CLASSES_ROOT), app + u"\\KorvaneLauncher.exe");
  EXPECT_EQ(Reg(u"Korvane\\shell\\open\\command", u"", win::HKEY_CLASSES_ROOT),
            u"\"" + app + u"\\KorvaneLauncher.exe\" \"%1\"");
  const std::u16string settings = u"SOFTWARE\\Mirovex\\Korvane\\Settings\\KorvaneStore";
  EXPECT_EQ(RegQword(settings, u"KorvaneAutoStartSwitch"), 1u);
  EXPECT_EQ(RegQword(settings, u"AppStoreAutoStartSwitch"), 1u);

  // Files: archives kept, every component extracted, each setup run once without options.
  for (const char* name : {"Store", "Box", "Image"}) {
    SCOPED_TRACE(name);
    std::u16string n(name, name + std::strlen(name));
    EXPECT_EQ(ReadFile(HostPath(std::u16string(kWorkDir) + u"\\" + n + u".7z")), ReadFile(files_dir_ + "/" + name + ".7z"));
    EXPECT_EQ(ReadFile(HostPath(std::u16string(kDataDir) + u"\\Component\\" + n + u"\\bin\\payload.txt")),
              std::string("payload of ") + name);
  }
  EXPECT_EQ(SetupLog(), (std::vector<std::string>{"Store:", "Box:", "Image:"}));

  std::string log = Log();
  for (const char* line : {"Install::InstallMain: request compinfo success", "Install::Download: start download Store",
                           "Install::Download: download success Image", "Install::InstallMain: download success",
                           "Install::InstallMain: set registery1 success", "Install::InstallComps: start install Box",
                           "Install::InstallComps: extract file success", "Install::InstallComps: execute setup success",
                           "Install::InstallComps: install success Image", "Install::InstallMain: install comps success",
                           "Install::InstallMain: set registery2 success"}) {
    EXPECT_NE(log.find(std::string(line) + "\n"), std::string::npos) << line;
  }
}

TEST_F(InstallFlowTest, SecondRunReusesCachedArchivesAndRefetchesAChangedOne) {
  json components = ServeThree();
  RunInstall();
  int fetched = FileRequests();
  ASSERT_GT(fetched, 0);

  // Every archive cached: no download, one message per component with its full share.
  RecordingNotify second;
  {
    Install install(second);
    install.InstallMain();
  }
  EXPECT_EQ(FileRequests(), fetched);
  std::vector<json> downloads = second.Of("download");
  ASSERT_EQ(downloads.size(), 3u);
  double total = 0, running = 0;
  for (const json& c : components) total += c["size"].get<double>();
  for (size_t i = 0; i < 3; ++i) {
    running += components[i]["size"].get<double>();
    EXPECT_DOUBLE_EQ(downloads[i]["progress"].get<double>(), running / total * 100);
    EXPECT_EQ(downloads[i]["component"], components[i]["type"]);
  }
  EXPECT_EQ(second.messages().back()["state"], "complete");
  EXPECT_NE(Log().find("Install::Download: already download md5 " + components[0]["md5"].get<std::string>()),
            std::string::npos);

  // A cached archive whose digest differs is fetched again.
  WriteFile(HostPath(std::u16string(kWorkDir) + u"\\Box.7z"), "stale");
  RecordingNotify third;
  {
    Install install(third);
    install.InstallMain();
  }
  EXPECT_GT(FileRequests(), fetched);
  EXPECT_EQ(third.messages().back()["state"], "complete");
  EXPECT_EQ(ReadFile(HostPath(std::u16string(kWorkDir) + u"\\Box.7z")), ReadFile(files_dir_ + "/Box.7z"));
}

TEST_F(InstallFlowTest, ComponentListFailuresEndWithErrorOne) {
  json good = MakeComponent({"Store", 1});
  struct Case {
    const char* name;
    json reply;
    std::string message;
  };
  auto list = [](json components, json code = 0) {
    return UpdateService::JsonReply({{"code", code}, {"data", {{"version", "2.0"}, {"components", components}}}});
  };
  const Case cases[] = {
      {"status without body", {{"status", 500}, {"body", ""}}, "http-response-status-500-error-code-0"},
      {"not json", {{"status", 200}, {"body", "<html>"}}, "json-parse-error"},
      {"code as text", list(json::array({good}), "0"), "json-data-error"},
      {"code not zero", list(json::array({good}), 7), "json-data-error"},
      {"no components", list(json::array()), "json-data-error"},
      {"size as boolean", list(json::array({[&] { json e = good; e["size"] = true; return e; }()})), "json-data-error"},
      {"missing md5", list(json::array({[&] { json e = good; e.erase("md5"); return e; }()})), "json-data-error"},
      {"element not an object", list(json::array({1})), "json-data-error"},
      // JSON, but nested one level deeper than any reply is read: not parsed.
      {"nested past the bound", [&] {
         json reply = list(json::array({good}));
         reply["body"] = json::parse(reply["body"].get<std::string>());
         reply["body"]["x"] = Nested(platform::kMaxJsonDepth);
         reply["body"] = reply["body"].dump();
         return reply;
       }(), "json-parse-error"},
      // A valid list, but longer than any reply is let into memory: the request fails.
      {"reply past the memory limit",
       service_.PaddedReply(list(json::array({good})), HttpClient::kMaxMemoryBody + 1, "long.json"),
       "http-response-status-0-error-code-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_.SetRoute("POST", kComponentPath, c.reply);
    RecordingNotify notify;
    Install install(notify);
    install.InstallMain();
    EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 1);
    EXPECT_EQ(notify.messages(), (std::vector<json>{{{"state", "error"}, {"error_code", 1}, {"error_message", c.message}}}));
    EXPECT_EQ(FileRequests(), 0);
  }
  // The version is taken before the list is looked at.
  EXPECT_EQ(GlobalConfig::Instance().version.get(), "2.0");
  EXPECT_FALSE(KeyExists(kProductKey));
  EXPECT_NE(Log().find("Install::InstallMain: request compinfo fail\n"), std::string::npos);
}

// A reply nested as deep as any is read is taken as before.
TEST_F(InstallFlowTest, ReplyNestedToTheBoundIsTaken) {
  json reply = UpdateService::ComponentListReply("1.0", json::array({MakeComponent({"Store", 1})}));
  json body = json::parse(reply["body"].get<std::string>());
  body["x"] = Nested(platform::kMaxJsonDepth - 1);
  reply["body"] = body.dump();
  service_.SetRoute("POST", kComponentPath, reply);
  RunInstall();
  EXPECT_EQ(notify_.messages().back()["state"], "complete");
}

// The downloader runs as many transfers at once as Windows counts processors on the machine.
TEST_F(InstallFlowTest, DownloaderThreadsAreTheMachinesProcessors) {
  const int processors = std::thread::hardware_concurrency() == 3 ? 5 : 3;  // not the host's
  Describe({{"processors", processors}});
  Serve(json::array({MakeComponent({"Store", 1})}));
  RunInstall();
  EXPECT_EQ(notify_.messages().back()["state"], "complete");
  EXPECT_NE(Log().find("Thread number: " + std::to_string(processors) + ".\n"), std::string::npos) << Log();
}

TEST_F(InstallFlowTest, HttpErrorStatusWithValidBodyIsAccepted) {
  json reply = UpdateService::ComponentListReply("1.0", json::array({MakeComponent({"Store", 1})}));
  reply["status"] = 503;
  service_.SetRoute("POST", kComponentPath, reply);
  RunInstall();
  EXPECT_EQ(notify_.messages().back()["state"], "complete");
}

TEST_F(InstallFlowTest, FloatingReplyNumbersAreTruncatedNotWrapped) {
  json store = MakeComponent({"Store", 1});
  json box = MakeComponent({"Box", 2});
  json image = MakeComponent({"Image", 3});
  store["type"] = 2.9;
  box["type"] = -1.0;  // a small negative value must not wrap through 2^64
  image["type"] = true;
  service_.SetRoute("POST", kComponentPath,
                    UpdateService::JsonReply({{"code", 0.0},
                                              {"data", {{"version", "4.0"}, {"components", {store, box, image}}}}}));
  RunInstall();
  EXPECT_EQ(notify_.messages().back()["state"], "complete");
  std::vector<json> installs = notify_.Of("install");
  ASSERT_EQ(installs.size(), 3u);
  EXPECT_EQ(installs[0]["component"], 2);
  EXPECT_EQ(installs[1]["component"], -1);
  EXPECT_EQ(installs[2]["component"], 1);
}

TEST_F(InstallFlowTest, HostileComponentNamesAreRefusedBeforeAnythingIsTouched) {
  WriteFile(HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\keep.7z"), "keep");
  for (const char* name : {"", ".", "..", "../keep", "a\\b", "a/b", "C:x", "x?", "con", "LPT1.txt", "name."}) {
    SCOPED_TRACE(name);
    json entry = MakeComponent({"Store", 1});
    entry["name"] = name;
    Serve(json::array({entry}));
    RecordingNotify notify;
    Install install(notify);
    install.InstallMain();
    EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 1);
    EXPECT_EQ(GlobalConfig::Instance().error_message.get(), "json-data-error");
  }
  EXPECT_EQ(ReadFile(HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\keep.7z")), "keep");
  EXPECT_EQ(FileRequests(), 0);
  EXPECT_TRUE(SetupLog().empty());
}

// Windows compares file names without regard to case: two entries that differ only so would
// share one archive and one component folder, so the list is refused before anything is
// fetched or run.
TEST_F(InstallFlowTest, ComponentNamesEqualToWindowsAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"the same name twice", {"Store", "Box", "Store"}},
      {"names differing in ASCII case", {"Store", "STORE"}},
      {"Latin-1 letters", {"\xC3\x84rger", "\xC3\xA4RGER"}},  // Ärger / äRGER
      {"Greek with a final sigma",  // ΟΔΟΣ / οδος
       {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"}},
      {"Cyrillic", {"\xD0\x9F\xD0\xB0\xD0\xBA", "\xD0\xBF\xD0\x90\xD0\x9A"}},  // Пак / пАК
      {"fullwidth Latin", {"\xEF\xBC\xA1", "\xEF\xBD\x81"}},  // Ａ / ａ
  };
  json store = MakeComponent({"Store", 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json components = json::array();
    for (const std::string& name : c.names) {
      json entry = store;
      entry["name"] = name;
      components.push_back(entry);
    }
    Serve(components);
    RecordingNotify notify;
    Install install(notify);
    install.InstallMain();
    EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 1);
    EXPECT_EQ(notify.messages(),
              (std::vector<json>{{{"state", "error"}, {"error_code", 1}, {"error_message", "json-data-error"}}}));
  }
  EXPECT_EQ(FileRequests(), 0);
  EXPECT_TRUE(SetupLog().empty());

  // Names that only look alike stay apart: "ß" is not "SS", and a longer name is another.
  json box = MakeComponent({"Box", 2});
  json other = store;
  other["name"] = "Store2";
  json sharp = box;
  sharp["name"] = "Stra\xC3\x9F" "e";
  json upper = box;
  upper["name"] = "STRASSE";
  Serve(json::array({store, other, sharp, upper}));
  RunInstall();
  EXPECT_EQ(notify_.messages().back()["state"], "complete");
}

TEST_F(InstallFlowTest, SetupExitingOneRollsBackTheProductKeyAndKeepsEarlierComponents) {
  ServeThree(/*failing_setup=*/2);
  RunInstall();
  EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 3);
  std::vector<json> installs = notify_.Of("install");
  ASSERT_EQ(installs.size(), 2u);
  EXPECT_EQ(notify_.messages().back(), json({{"state", "error"}, {"error_code", 3}, {"error_message", "execute setup fail"}}));
  EXPECT_EQ(Errors().size(), 1u);
  EXPECT_FALSE(KeyExists(kProductKey));
  EXPECT_TRUE(fs::exists(HostPath(std::u16string(kDataDir) + u"\\Component\\Store\\bin\\payload.txt")));
  EXPECT_FALSE(fs::exists(HostPath(std::u16string(kDataDir) + u"\\Component\\Image")));
  EXPECT_EQ(SetupLog(), (std::vector<std::string>{"Store:", "Box:"}));
  EXPECT_NE(Log().find("Install::InstallMain: install comps fail\n"), std::string::npos);
}

TEST_F(InstallFlowTest, DamagedArchiveLibraryFailsExtraction) {
  ServeThree();
  WriteFile(HostPath(std::u16string(kWorkDir) + u"\\7za.dll"), "not the library");
  RunInstall();
  EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 3);
  EXPECT_EQ(notify_.messages().back(), json({{"state", "error"}, {"error_code", 3}, {"error_message", "extract file fail"}}));
  EXPECT_EQ(notify_.Of("install").size(), 1u);
  EXPECT_FALSE(KeyExists(kProductKey));
  EXPECT_TRUE(SetupLog().empty());
}

TEST_F(InstallFlowTest, PathTraversalArchiveFailsAndWritesNothingOutside) {
  std::string archive = files_dir_ + "/Store.7z";
  korvane::testing::WriteRaw7z(archive, {{korvane::testing::RawEntry::kFile, "Setup.exe", "#!/bin/sh\nexit 0\n"},
                                         {korvane::testing::RawEntry::kFile, "../../evil.txt", "evil"}});
  Serve(json::array({ArchiveEntry("Store", 1, archive)}));
  auto before = korvane::testing::SnapshotTree(HostPath(u"C:\\"), "KorvaneData");
  RunInstall();
  EXPECT_EQ(GlobalConfig::Instance().error_message.get(), "extract file fail");
  auto after = korvane::testing::SnapshotTree(HostPath(u"C:\\"), "KorvaneData");
  // Only the log and the product key's store changed outside the data folder.
  for (const std::string& path : korvane::testing::TreeDifferences(before, after)) {
    EXPECT_TRUE(path.find("korvane_install.log") != std::string::npos || path.find("Store.7z") != std::string::npos)
        << path;
  }
  EXPECT_TRUE(SetupLog().empty());
}

TEST_F(InstallFlowTest, RegistryWriteRefusedEndsWithErrorFour) {
  ServeThree();
  Describe({{"registry", {{"deny", {"HKLM\\SOFTWARE\\Mirovex\\Korvane"}}}}});
  RunInstall();
  EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 4);
  EXPECT_EQ(notify_.messages().back(), json({{"state", "error"}, {"error_code", 4}, {"error_message", ""}}));
  EXPECT_TRUE(notify_.Of("install").empty());
  EXPECT_NE(Log().find("Install::InstallMain: set registery1 fail\n"), std::string::npos);
}

TEST_F(InstallFlowTest, LinkOptionsReachEverySetupProgram) {
  struct Case {
    bool desktop, start_menu;
    const char* args;
  } cases[] = {
      {true, true, ""},
      {false, true, "[--no-create-desktop-link]"},
      {true, false, "[--no-create-start-menu-link]"},
      {false, false, "[--no-create-desktop-link][--no-create-start-menu-link]"},
  };
  Serve(json::array({MakeComponent({"Store", 1})}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    fs::remove(machine_dir() + "/setup.log");
    GlobalConfig::Instance().create_desktop_link = c.desktop;
    GlobalConfig::Instance().create_start_menu_link = c.start_menu;
    RecordingNotify notify;
    Install install(notify);
    install.InstallMain();
    EXPECT_EQ(notify.messages().back()["state"], "complete");
    EXPECT_EQ(SetupLog(), std::vector<std::string>{std::string("Store:") + c.args});
  }
  // The parameter text itself, as the launch record keeps it.
  std::vector<std::string> launches = ReadLines("launches.jsonl");
  ASSERT_FALSE(launches.empty());
  EXPECT_EQ(json::parse(launches.back())["parameters"], "--no-create-desktop-link --no-create-start-menu-link ");
  EXPECT_EQ(json::parse(launches.back())["directory"], "");
}

TEST_F(InstallFlowTest, AutoStartOffWritesZeroes) {
  Serve(json::array({MakeComponent({"Store", 1})}));
  GlobalConfig::Instance().auto_start = false;
  RunInstall();
  const std::u16string settings = u"SOFTWARE\\Mirovex\\Korvane\\Settings\\KorvaneStore";
  EXPECT_EQ(RegQword(settings, u"KorvaneAutoStartSwitch"), 0u);
  EXPECT_EQ(RegQword(settings, u"AppStoreAutoStartSwitch"), 0u);
}

TEST_F(InstallFlowTest, UntrustedServiceCertificateDownloadsAndRunsNothing) {
  ServeThree();
  service_.SetCert("untrusted");
  RunInstall();
  EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 1);
  EXPECT_EQ(Errors().size(), 1u);
  EXPECT_EQ(FileRequests(), 0);
  EXPECT_TRUE(SetupLog().empty());
  EXPECT_FALSE(KeyExists(kProductKey));
}

// The detached worker may read the addresses while the process ends: nothing to destroy.
static_assert(std::is_trivially_destructible_v<Install::ServiceUrls>);

TEST_F(InstallFlowTest, DebugSwitchSendsTheRequestToTheTestHost) {
  ServeThree();
  ASSERT_TRUE(sysutil::WriteRegQword(win::HKEY_LOCAL_MACHINE, kProductKey, u"api_debug_mode", 1));
  RunInstall();
  auto requests = service_.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(UpdateService::Header(requests[0], "Host"), UpdateService::kTestHost);
}

TEST_F(InstallFlowTest, SegmentedDownloadFailingFallsBackToThePlainDownload) {
  ServeThree();
  // The downloader probes with HEAD; the plain download only GETs.
  service_.SetRoute("HEAD", "/files/Box.7z", {{"status", 404}});
  RunInstall();
  EXPECT_EQ(notify_.messages().back()["state"], "complete");
  EXPECT_TRUE(Errors().empty());
  std::string log = Log();
  EXPECT_NE(log.find("Install::DoDownload: curl download fail, tessel code: 31\n"), std::string::npos) << log;
  EXPECT_EQ(GlobalConfig::Instance().error_message.get(), "curl-code-31");
  EXPECT_EQ(ReadFile(HostPath(std::u16string(kWorkDir) + u"\\Box.7z")), ReadFile(files_dir_ + "/Box.7z"));
}

TEST_F(InstallFlowTest, BothDownloadsFailingSendsTwoIdenticalErrors) {
  ServeThree();
  service_.SetRoute("HEAD", "/files/Box.7z", {{"status", 404}});
  service_.SetRoute("GET", "/files/Box.7z", {{"status", 404}, {"body", "gone"}});
  RunInstall();
  EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 2);
  json error = {{"state", "error"}, {"error_code", 2}, {"error_message", "curl-code-31-http-status-404-http-error-code-0"}};
  EXPECT_EQ(Errors(), (std::vector<json>{error, error}));
  EXPECT_EQ(notify_.messages().back(), error);
  EXPECT_TRUE(notify_.Of("install").empty());
  EXPECT_NE(Log().find("Install::DoDownload: http download fail, http code: 0\n"), std::string::npos);
  EXPECT_FALSE(KeyExists(kProductKey));
}

TEST_F(InstallFlowTest, DownloadedArchiveWithWrongDigestEndsTheRun) {
  json components = ServeThree();
  components[1]["md5"] = "0123456789abcdef0123456789abcdef";
  Serve(components);
  RunInstall();
  EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 2);
  json error = {{"state", "error"}, {"error_code", 2}, {"error_message", ""}};
  EXPECT_EQ(Errors(), (std::vector<json>{error, error}));
  std::string actual = sysutil::FileMd5Hex(std::u16string(kWorkDir) + u"\\Box.7z");
  EXPECT_NE(Log().find("Install::Download: compare md5 fail, local md5 " + actual +
                       ", expect md5 0123456789abcdef0123456789abcdef\n"),
            std::string::npos);
}

// "null" is the log's text for a file that does not open, never a digest: a service that
// lists it for an archive the work folder lacks (or holds as a folder) gets the archive
// downloaded, and its real digest then fails the comparison as any other.
TEST_F(InstallFlowTest, ListedNullDigestNeverMatchesAnArchiveThatDoesNotOpen) {
  const std::string box = HostPath(std::u16string(kWorkDir) + u"\\Box.7z");
  struct Row {
    const char* name;
    std::string listed;
    std::function<void()> plant;
  };
  const Row rows[] = {
      {"no archive", "null", [] {}},
      {"no archive, upper case", "NULL", [] {}},
      {"a folder at the archive's name", "null", [&] { fs::create_directories(box + "/inside"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json components = ServeThree();
    components[1]["md5"] = row.listed;
    Serve(components);
    fs::remove_all(box);
    row.plant();
    const int downloads = FileRequests();
    std::vector<json> messages = InstallAgain();
    EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 2);
    EXPECT_EQ(messages.back(), json({{"state", "error"}, {"error_code", 2}, {"error_message", ""}}));
    EXPECT_GT(FileRequests(), downloads) << "the archive was not downloaded";
    EXPECT_TRUE(fs::is_regular_file(box));
    const std::string log = Log();
    EXPECT_EQ(platform::AsciiFindNoCase(log, "already download md5 null"), std::string::npos) << log;
    EXPECT_NE(log.find("Install::Download: compare md5 fail, local md5 " + sysutil::FileMd5Hex(
                           std::u16string(kWorkDir) + u"\\Box.7z") + ", expect md5 " + row.listed + "\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(messages.end() == std::find_if(messages.begin(), messages.end(),
                                               [](const json& m) { return m["state"] == "install"; }));
  }
}

TEST_F(InstallFlowTest, ReleaseWhoseSizesSumToZeroStillReportsNumbers) {
  json entry = MakeComponent({"Store", 1});
  entry["size"] = 0;
  Serve(json::array({entry}));
  RunInstall();
  RecordingNotify again;
  {
    Install install(again);
    install.InstallMain();
  }
  for (const RecordingNotify* n : {&notify_, &again}) {
    for (const json& m : n->Of("download")) EXPECT_TRUE(m["progress"].is_number()) << m.dump();
  }
  ASSERT_EQ(again.Of("download").size(), 1u);
  EXPECT_EQ(again.Of("download")[0]["progress"], 100.0);
  EXPECT_EQ(again.messages().back()["state"], "complete");
}

}  // namespace

namespace flow_paths {

const std::u16string kUninstallKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Korvane";
const std::u16string kSettingsKey = u"SOFTWARE\\Mirovex\\Korvane\\Settings\\KorvaneStore";

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace flow_paths

// The second registry write refused: error 4 after every setup program ran, the product key
// rolled back with what the setup programs wrote under it, nothing registered.
TEST_F(InstallFlowTest, SecondRegistryWriteFailingRollsBackWithErrorFour) {
  ServeThree();
  Describe({{"registry", {{"deny_values", {{{"key", "HKLM\\SOFTWARE\\Mirovex\\Korvane"}, {"name", "Version"}}}}}}});
  RunInstall();
  EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 4);
  json error = {{"state", "error"}, {"error_code", 4}, {"error_message", ""}};
  EXPECT_EQ(Errors(), std::vector<json>{error});
  EXPECT_EQ(notify_.messages().back(), error);
  EXPECT_EQ(notify_.Of("install").size(), 3u);
  EXPECT_EQ(SetupLog(), (std::vector<std::string>{"Store:", "Box:", "Image:"}));
  EXPECT_FALSE(KeyExists(kProductKey));
  EXPECT_FALSE(KeyExists(u"SOFTWARE\\Mirovex\\Korvane\\Store"));
  EXPECT_FALSE(KeyExists(flow_paths::kUninstallKey));
  EXPECT_EQ(Reg(u"Korvane", u"URL Protocol", win::HKEY_CLASSES_ROOT), u"<absent>");
  std::string log = Log();
  EXPECT_NE(log.find("Install::InstallMain: install comps success\n"), std::string::npos);
  EXPECT_NE(log.find("Install::InstallMain: set registery2 fail\n"), std::string::npos);
  // The components stay extracted; only the registry is rolled back.
  EXPECT_TRUE(fs::exists(HostPath(std::u16string(kDataDir) + u"\\Component\\Image\\bin\\payload.txt")));
}

// Registration failures are not the run's: each still ends in "complete", and the other
// registration and the auto-start switches are still written.
TEST_F(InstallFlowTest, RegistrationFailuresStillEndInComplete) {
  struct Row {
    const char* name;
    std::vector<std::string> deny;
    bool uninstall_written, scheme_written;
  };
  const Row rows[] = {
      {"uninstall entry refused", {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Korvane"}, false,
       true},
      {"URL scheme refused", {"HKCR\\Korvane"}, true, false},
      {"both refused",
       {"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Korvane", "HKCR\\Korvane"}, false, false},
  };
  Serve(json::array({MakeComponent({"Store", 1})}));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Describe(json::object());
    sysutil::DeleteRegTree(win::HKEY_LOCAL_MACHINE, flow_paths::kUninstallKey);
    sysutil::DeleteRegTree(win::HKEY_CLASSES_ROOT, u"Korvane");
    sysutil::DeleteRegTree(win::HKEY_LOCAL_MACHINE, kProductKey);
    Describe({{"registry", {{"deny", row.deny}}}});
    GlobalConfig::Instance().error_code = 0;
    RecordingNotify notify;
    {
      Install install(notify);
      install.InstallMain();
    }
    EXPECT_EQ(notify.messages().back(), json({{"state", "complete"}}));
    EXPECT_TRUE(notify.Of("error").empty());
    EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 0);
    EXPECT_EQ(Reg(kProductKey, u"Version"), u"3.1.4");
    EXPECT_EQ(KeyExists(flow_paths::kUninstallKey), row.uninstall_written);
    EXPECT_EQ(Reg(u"Korvane", u"URL Protocol", win::HKEY_CLASSES_ROOT) != u"<absent>", row.scheme_written);
    EXPECT_EQ(RegQword(flow_paths::kSettingsKey, u"KorvaneAutoStartSwitch"), 1u);
    EXPECT_EQ(RegQword(flow_paths::kSettingsKey, u"AppStoreAutoStartSwitch"), 1u);
  }
}

// A folder or file where a component folder goes is removed before extraction (a link there
// fails the component: LinkOnTheWayToAComponentFolderFailsAndTouchesNothingBehindIt).
TEST_F(InstallFlowTest, ExistingComponentFolderIsRemovedBeforeExtraction) {
  const std::string folder = HostPath(std::u16string(kDataDir) + u"\\Component\\Store");
  struct Row {
    const char* name;
    std::function<void()> prepare;
  };
  const Row rows[] = {
      {"folder from an earlier run",
       [&] {
         WriteFile(folder + "/stale.txt", "stale");
         WriteFile(folder + "/bin/payload.txt", "old payload");
       }},
      {"file of that name", [&] { WriteFile(folder, "a file"); }},
  };
  Serve(json::array({MakeComponent({"Store", 1})}));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ec;
    fs::remove_all(folder, ec);
    row.prepare();
    RecordingNotify notify;
    {
      Install install(notify);
      install.InstallMain();
    }
    EXPECT_EQ(notify.messages().back(), json({{"state", "complete"}}));
    EXPECT_FALSE(fs::is_symlink(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(fs::exists(folder + "/stale.txt"));
    EXPECT_EQ(ReadFile(folder + "/bin/payload.txt"), "payload of Store");
  }
}

// Another user of the machine planted links in the work folder, each naming a file under
// C:\Windows (for the archive, a copy of the right archive, which must not be taken for a
// cached one): each is replaced by a file of the installer's own, the archive is downloaded,
// the installation completes, and nothing under C:\Windows changes.
TEST_F(InstallFlowTest, LinksPlantedInTheWorkFolderAreNeverFollowed) {
  const std::string system = HostPath(u"C:\\Windows\\System32");
  WriteFile(system + "/system.dll", "system library");
  WriteFile(system + "/drivers/etc/hosts", "127.0.0.1 localhost");
  const std::string windows = HostPath(u"C:\\Windows");
  const std::string work = HostPath(kWorkDir);
  const char* const names[] = {"Store.7z", "Store.7z.tessel", "Store.7z.tslindex"};
  Serve(json::array({MakeComponent({"Store", 1})}));
  WriteFile(system + "/Store.7z", ReadFile(files_dir_ + "/Store.7z"));
  const struct {
    const char* planted;
    const char* target;
  } rows[] = {{"Store.7z", "Store.7z"}, {"Store.7z.tessel", "system.dll"}, {"Store.7z.tslindex", "system.dll"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.planted);
    for (const char* name : names) fs::remove(work + "/" + name);
    fs::create_symlink(system + "/" + row.target, work + "/" + row.planted);
    const auto before = korvane::testing::SnapshotTree(windows);
    const int downloads = FileRequests();
    RecordingNotify notify;
    {
      Install install(notify);
      install.InstallMain();
    }
    EXPECT_EQ(notify.messages().back(), json({{"state", "complete"}}));
    EXPECT_EQ(korvane::testing::TreeDifferences(before, korvane::testing::SnapshotTree(windows)),
              std::vector<std::string>{});
    for (const char* name : names) EXPECT_FALSE(fs::is_symlink(work + "/" + name)) << name;
    EXPECT_EQ(ReadFile(work + "/Store.7z"), ReadFile(files_dir_ + "/Store.7z"));
    EXPECT_GT(FileRequests(), downloads);
  }
  EXPECT_EQ(ReadFile(system + "/system.dll"), "system library");
}

// A damaged second archive (its digest is what the service announced) stops the run there:
// the first component stays installed, the third is never touched.
TEST_F(InstallFlowTest, ExtractionFailingOnTheSecondOfThreeComponents) {
  json components = json::array({MakeComponent({"Store", 1})});
  std::string damaged = files_dir_ + "/Box.7z";
  WriteFile(damaged, std::string("7z\xBC\xAF\x27\x1C", 6) + std::string(200, 'x'));
  components.push_back(ArchiveEntry("Box", 2, damaged));
  components.push_back(MakeComponent({"Image", 3}));
  Serve(components);
  RunInstall();
  EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 3);
  json error = {{"state", "error"}, {"error_code", 3}, {"error_message", "extract file fail"}};
  EXPECT_EQ(Errors(), std::vector<json>{error});
  EXPECT_EQ(notify_.messages().back(), error);
  EXPECT_EQ(notify_.Of("install").size(), 2u);
  EXPECT_EQ(SetupLog(), std::vector<std::string>{"Store:"});
  EXPECT_TRUE(fs::exists(HostPath(std::u16string(kDataDir) + u"\\Component\\Store\\bin\\payload.txt")));
  EXPECT_FALSE(fs::exists(HostPath(std::u16string(kDataDir) + u"\\Component\\Image")));
  EXPECT_FALSE(KeyExists(kProductKey));
  std::string log = Log();
  EXPECT_NE(log.find("Install::InstallComps: extract file fail\n"), std::string::npos);
  EXPECT_NE(log.find("Install::InstallMain: install comps fail\n"), std::string::npos);
}

// The segmented download fails, the plain one succeeds, and the archive's digest is wrong:
// error 2 with the downloader's code still in the message.
TEST_F(InstallFlowTest, FallbackDownloadWithWrongDigestKeepsTheCurlCode) {
  json components = ServeThree();
  components[1]["md5"] = "0123456789abcdef0123456789abcdef";
  Serve(components);
  service_.SetRoute("HEAD", "/files/Box.7z", {{"status", 404}});
  RunInstall();
  EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 2);
  json error = {{"state", "error"}, {"error_code", 2}, {"error_message", "curl-code-31"}};
  EXPECT_EQ(Errors(), (std::vector<json>{error, error}));
  EXPECT_TRUE(notify_.Of("install").empty());
  EXPECT_EQ(ReadFile(HostPath(std::u16string(kWorkDir) + u"\\Box.7z")), ReadFile(files_dir_ + "/Box.7z"));
  EXPECT_NE(Log().find("Install::Download: compare md5 fail"), std::string::npos);
}

// The service may give digests in either case: a cached archive (its file digest is
// upper-case) is reused against a lower-case one, without any download.
TEST_F(InstallFlowTest, CachedArchiveIsReusedAgainstALowerCaseDigest) {
  json entry = MakeComponent({"Store", 1});
  const std::string md5 = platform::AsciiLower(entry["md5"].get<std::string>());
  ASSERT_NE(md5, entry["md5"].get<std::string>());
  entry["md5"] = md5;
  Serve(json::array({entry}));
  WriteFile(HostPath(std::u16string(kWorkDir) + u"\\Store.7z"), ReadFile(files_dir_ + "/Store.7z"));
  RunInstall();
  EXPECT_EQ(notify_.messages().back(), json({{"state", "complete"}}));
  EXPECT_EQ(FileRequests(), 0);
  ASSERT_EQ(notify_.Of("download").size(), 1u);
  EXPECT_EQ(notify_.Of("download")[0]["progress"], 100.0);
  std::string log = Log();
  EXPECT_NE(log.find("Install::Download: already download md5 "), std::string::npos);
  EXPECT_EQ(log.find("Install::Download: download success Store"), std::string::npos);
}

// The data folder sits at a drive's root, where another user may have prepared it. A link on
// the way to a component folder (the data folder, its Component folder, the component's own)
// fails the component with the extraction error before anything is removed: what lies
// behind the link - here a folder named like the component - stays as it was, and no setup
// program runs.
TEST_F(InstallFlowTest, LinkOnTheWayToAComponentFolderFailsAndTouchesNothingBehindIt) {
  const std::string outside = HostPath(u"C:\\Windows\\System32");
  struct Row {
    const char* name;
    std::u16string link;               // made a link to `outside`
    std::vector<std::string> behind;   // files behind it, relative to `outside`
  };
  const std::u16string data(kDataDir);
  const Row rows[] = {
      {"data folder", data, {"Component/drivers/disk.sys"}},
      {"Component", data + u"\\Component", {"drivers/disk.sys", "drivers/Setup.exe"}},
      {"component folder", data + u"\\Component\\drivers", {"disk.sys"}},
      {"Component, dangling", data + u"\\Component", {}},
  };
  Serve(json::array({MakeComponent({"drivers", 1})}));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(HostPath(kDataDir));
    fs::remove_all(outside);
    for (const std::string& file : row.behind) WriteFile(outside + "/" + file, "system file " + file);
    fs::create_directories(fs::path(HostPath(row.link)).parent_path());
    fs::create_directory_symlink(outside, HostPath(row.link));
    // The work folder (log, archives) is the installer's own; everything else on the drive
    // must stay as it was.
    auto before = korvane::testing::SnapshotTree(HostPath(u"C:\\"), "Users");
    std::vector<json> messages = InstallAgain();
    EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 3);
    EXPECT_EQ(messages.back(), kExtractFileFail);
    EXPECT_THAT(korvane::testing::TreeDifferences(before, korvane::testing::SnapshotTree(HostPath(u"C:\\"), "Users")),
                ::testing::IsEmpty());
    EXPECT_TRUE(SetupLog().empty());
    EXPECT_FALSE(KeyExists(kProductKey));
  }
  std::string log = Log();
  EXPECT_NE(log.find("Install::InstallComps: extract file fail\n"), std::string::npos);
  EXPECT_EQ(log.find("Install::InstallComps: extract file success"), std::string::npos);
}

// The download step checks each archive's digest; the archives are extracted later, after
// earlier components' setup programs have run. An archive replaced in between - renamed over
// or rewritten in place, here by the first component's setup program - is not extracted:
// its digest is computed again on the private copy that would be extracted, and the component
// fails. A replacement of another size is refused before anything is copied; one of exactly
// the checked size (another archive padded with zero bytes, which still extracts) is copied,
// and only the copy's digest refuses it.
TEST_F(InstallFlowTest, ArchiveReplacedAfterItsCheckIsNeverExtracted) {
  const std::string box_archive = HostPath(std::u16string(kWorkDir) + u"\\Box.7z");
  const std::string evil_src = machine_dir() + "/src/evil";
  WriteFile(evil_src + "/bin/payload.txt", "evil payload");
  WriteFile(evil_src + "/Setup.exe", "#!/bin/sh\necho Evil: >> \"$SETUP_LOG\"\n");
  fs::permissions(evil_src + "/Setup.exe", fs::perms::owner_all);
  const std::string evil = machine_dir() + "/evil.7z";
  ASSERT_TRUE(korvane::testing::Make7zWith7zz(evil_src, evil));
  const json box = MakeComponent({"Box", 2});
  const std::uint64_t box_size = fs::file_size(files_dir_ + "/Box.7z");
  std::string padded = ReadFile(evil);
  ASSERT_LT(padded.size(), box_size);
  padded.resize(box_size, '\0');
  const std::string evil_padded = HostPath(u"C:\\evil-padded.7z");
  WriteFile(evil_padded, padded);
  {
    // Padded so, it is still an archive that unpacks, with a setup program of its own.
    bit7z::Bit7zLibrary library(std::u16string(kWorkDir) + u"\\7za.dll");
    bit7z::BitExtractor(library, bit7z::BitFormat::SevenZip).extract(u"C:\\evil-padded.7z", u"C:\\padded-check");
    ASSERT_EQ(ReadFile(HostPath(u"C:\\padded-check\\bin\\payload.txt")), "evil payload");
  }

  struct Row {
    const char* name;
    std::string with;     // the archive put in Box's place
    std::string replace;  // shell commands run by the first component's setup program
  };
  const auto rename_over = [&](const std::string& with) {
    return "cp '" + with + "' '" + box_archive + ".new' && mv -f '" + box_archive + ".new' '" + box_archive + "'";
  };
  const auto rewrite = [&](const std::string& with) { return "cat '" + with + "' > '" + box_archive + "'"; };
  const Row rows[] = {
      {"renamed over", evil, rename_over(evil)},
      {"rewritten in place", evil, rewrite(evil)},
      {"renamed over by one of the same size", evil_padded, rename_over(evil_padded)},
      {"rewritten in place with one of the same size", evil_padded, rewrite(evil_padded)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string store_src = machine_dir() + "/src/" + row.name;
    WriteFile(store_src + "/bin/payload.txt", "payload of Store");
    WriteFile(store_src + "/Setup.exe", "#!/bin/sh\necho Store: >> \"$SETUP_LOG\"\n" + row.replace + "\n");
    fs::permissions(store_src + "/Setup.exe", fs::perms::owner_all);
    fs::remove(files_dir_ + "/Store.7z");
    ASSERT_TRUE(korvane::testing::Make7zWith7zz(store_src, files_dir_ + "/Store.7z"));
    Serve(json::array({ArchiveEntry("Store", 1, files_dir_ + "/Store.7z"), box}));
    fs::remove(machine_dir() + "/setup.log");
    fs::remove_all(HostPath(kDataDir));
    std::vector<json> messages = InstallAgain();
    EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 3);
    EXPECT_EQ(messages.back(), kExtractFileFail);
    ASSERT_EQ(ReadFile(box_archive), ReadFile(row.with)) << "the setup program did not replace the archive";
    EXPECT_EQ(SetupLog(), std::vector<std::string>{"Store:"});
    EXPECT_FALSE(fs::exists(HostPath(std::u16string(kDataDir) + u"\\Component\\Box")));
    EXPECT_FALSE(KeyExists(kProductKey));
  }
}

// A disk that fills up during the extraction fails the component: no "extract file success",
// no setup program, the product key rolled back.
TEST_F(InstallFlowTest, FullDiskDuringExtractionFailsTheComponent) {
  const std::string disk = korvane::testing::SmallDiskFolder();
  if (disk.empty()) return korvane::testing::RerunOnSmallDisk(8u << 20);
  Describe({{"drives", {{"D", {{"path", disk}}}}}});
  GlobalConfig::Instance().data_dir = std::u16string(u"D:\\KorvaneData");
  // 32 MiB of text packs into a few KiB: the download fits, the extraction does not.
  std::string text;
  while (text.size() < (32u << 20)) text += "a line of text that repeats and packs well\n";
  WriteFile(machine_dir() + "/src/Store/big.txt", text);
  Serve(json::array({MakeComponent({"Store", 1})}));
  ASSERT_LT(fs::file_size(files_dir_ + "/Store.7z"), 1u << 20);
  RunInstall();
  EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 3);
  EXPECT_EQ(notify_.messages().back(), kExtractFileFail);
  EXPECT_TRUE(SetupLog().empty());
  EXPECT_FALSE(KeyExists(kProductKey));
  std::string log = Log();
  EXPECT_NE(log.find("Install::InstallComps: extract file fail\n"), std::string::npos);
  EXPECT_EQ(log.find("extract file success"), std::string::npos);
}

// The flows below, and those above, run as in the installer: with the process refusing every
// link on the way of its paths, which boot::Admit sets first thing.
namespace {

[[maybe_unused]] auto* const g_trust =
    ::testing::AddGlobalTestEnvironment(new korvane::testing::RedirectionTrustEnvironment);

// Renames a host folder or file aside and puts a link to `target` in its place, until undone.
class LinkInPlace {
 public:
  LinkInPlace(std::string path, const std::string& target) : path_(std::move(path)) {
    fs::rename(path_, path_ + ".aside");
    fs::create_symlink(target, path_);
  }
  ~LinkInPlace() {
    fs::remove(path_);
    fs::rename(path_ + ".aside", path_);
  }
  LinkInPlace(const LinkInPlace&) = delete;
  LinkInPlace& operator=(const LinkInPlace&) = delete;

 private:
  std::string path_;
};

// After start-up made the work folder, a link takes its place or that of a folder above it,
// into C:\\Windows\\System32 where files of the installer's names stand (a matching archive
// among them). The download meets the link and fails as it fails (error 2); nothing behind
// the link is read, written, removed or run.
TEST_F(InstallFlowTest, LinkOnTheWayToTheWorkFolderFailsTheDownloadAndTouchesNothingBehindIt) {
  const std::string system = HostPath(u"C:\\Windows\\System32");
  const std::string local = HostPath(u"C:\\Users\\korvane\\AppData\\Local");
  Serve(json::array({MakeComponent({"Store", 1})}));
  struct Row {
    const char* name;
    std::string replaced;  // made a link to `system`
    std::string behind;    // where the work folder's names then lead, below `system`
  };
  const Row rows[] = {
      {"the work folder", local + "/Temp/Korvane", ""},
      {"the temporary folder", local + "/Temp", "Korvane/"},
      {"a folder above", local, "Temp/Korvane/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(system);
    WriteFile(system + "/" + row.behind + "Store.7z", ReadFile(files_dir_ + "/Store.7z"));
    for (const char* name : {"Store.7z.tessel", "Store.7z.tslindex", "7za.dll", "korvane_install.log"}) {
      WriteFile(system + "/" + row.behind + name, std::string("system file ") + name);
    }
    const auto before = korvane::testing::SnapshotTree(system);
    std::vector<json> messages;
    {
      LinkInPlace link(row.replaced, system);
      messages = InstallAgain();
    }
    EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 2);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back()["state"], "error");
    EXPECT_EQ(korvane::testing::TreeDifferences(before, korvane::testing::SnapshotTree(system)),
              std::vector<std::string>{});
    EXPECT_TRUE(SetupLog().empty());
    EXPECT_FALSE(KeyExists(kProductKey));
  }
  const std::string log = Log();
  EXPECT_EQ(Occurrences(log, "Install::InstallMain: download fail\n"), 3u) << log;
  EXPECT_EQ(log.find("already download"), std::string::npos) << log;
}

// Right after the download, the archive's path is made to lead to a file the user may not
// read: the archive itself becomes a link to it, or the work folder a link to its folder.
// The digest is never taken through the link - what it names never reaches the log - and the
// run ends with the download's error.
TEST_F(InstallFlowTest, ArchiveLedElsewhereAfterItsDownloadIsNeverRead) {
  const std::string secrets = HostPath(u"C:\\Windows\\System32\\config");
  WriteFile(secrets + "/Store.7z", "bytes only an administrator may read");
  fs::permissions(secrets + "/Store.7z", fs::perms::owner_read | fs::perms::owner_write);
  const std::string secret = ReadFile(secrets + "/Store.7z");
  const std::string digest = sysutil::Md5Hex(secret.data(), static_cast<std::int32_t>(secret.size()));
  const std::string work = HostPath(kWorkDir);
  Serve(json::array({MakeComponent({"Store", 1})}));
  // The plain download: its progress comes on the worker, just before the digest is taken.
  service_.SetRoute("HEAD", "/files/Store.7z", {{"status", 404}});
  struct Row {
    const char* name;
    std::string replaced;  // made a link
    std::string target;
  };
  const Row rows[] = {
      {"the archive", work + "/Store.7z", secrets + "/Store.7z"},
      {"the work folder", work, secrets},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(work + "/Store.7z");
    GlobalConfig::Instance().error_code = 0;
    std::unique_ptr<LinkInPlace> link;
    ThenOnceDownloaded notify([&] { link = std::make_unique<LinkInPlace>(row.replaced, row.target); });
    {
      Install install(notify);
      install.InstallMain();
    }
    ASSERT_TRUE(link) << "the download never finished";
    link.reset();
    EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 2);
    EXPECT_EQ(notify.messages().back(),
              json({{"state", "error"}, {"error_code", 2}, {"error_message", "curl-code-31"}}));
    EXPECT_EQ(ReadFile(work + "/Store.7z"), ReadFile(files_dir_ + "/Store.7z"));
    EXPECT_EQ(ReadFile(secrets + "/Store.7z"), secret);
  }
  const std::string log = Log();
  EXPECT_EQ(Occurrences(log, "Install::Download: compare md5 fail"), 2u) << log;
  EXPECT_EQ(platform::AsciiFindNoCase(log, digest), std::string::npos) << log;
  EXPECT_TRUE(SetupLog().empty());
}

}  // namespace
