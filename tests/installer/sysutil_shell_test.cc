// ShellOpen on real processes, the setup option text, and the end-of-install registrations.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "installer/auto_start.h"
#include "installer/product_env.h"
#include "installer/sysutil/shell.h"
#include "platform/text.h"
#include "tests/installer/registry_fixture.h"

namespace {

// Uninstall entry key under HKEY_LOCAL_MACHINE that WriteUninstallEntry is expected to fill for
// the product name "Korvane".
const std::u16string kUninstallKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Korvane";

class SysutilShellTest : public korvane::testing::RegistryMachineTest {
 protected:
  void SetUp() override {
    RegistryMachineTest::SetUp();
    // With open_urls false, opening a page is expected to be recorded without xdg_open, as the
    // page test checks.
    WriteMachine(R"({"open_urls": false})");
  }
  void WriteScript(const std::u16string& path, const std::string& body) {
    // Each Setup.exe is a shell script made executable, so ShellOpen starts a real process and its
    // exit status becomes the result.
    std::string host = HostPath(path);
    WriteFile(host, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(host, std::filesystem::perms(0755));
  }
  nlohmann::json LastLaunch() const {
    auto lines = ReadLines("launches.jsonl");
    // Only the last line of launches.jsonl matters: it describes the latest ShellOpen call. With
    // no lines, an empty json comes back.
    return lines.empty() ? nlohmann::json() : nlohmann::json::parse(lines.back());
  }
};

TEST(BuildCommandLineTest, OptionsInNameOrderEachFollowedByABlank) {
  struct Case {
    std::map<std::string, std::string> options;
    // std::map orders the options by name. Each option becomes "--name", then the value in double
    // quotes when it is not empty (even without a blank, as for D:\中文), then one blank. So {b: "x
    // y", a: ""} gives "--a --b \"x y\" ".
    std::u16string text;
  } cases[] = {
      {{}, u""},
      {{{"no-create-start-menu-link", ""}}, u"--no-create-start-menu-link "},
      {{{"no-create-start-menu-link", ""}, {"no-create-desktop-link", ""}},
       u"--no-create-desktop-link --no-create-start-menu-link "},
      {{{"b", "x y"}, {"a", ""}}, u"--a --b \"x y\" "},
      {{{"dir", "D:\\中文"}}, u"--dir \"D:\\中文\" "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    EXPECT_EQ(sysutil::BuildCommandLine(c.options), c.text);
  }
}

TEST_F(SysutilShellTest, ShellOpenReturnsTheExitCodeOrTheLaunchError) {
  WriteScript(u"C:\\Data\\Component\\KorvaneBox\\Setup.exe", "exit 3");
  // This script exits 0 only when its first argument is --no-create-desktop-link, so the second
  // row shows the parameters reached the process.
  WriteScript(u"C:\\Data\\Component\\Image\\Setup.exe", "[ \"$1\" = --no-create-desktop-link ] && exit 0; exit 1");
  struct Case {
    std::u16string file, parameters;
    bool wait;
    std::uint32_t result;
  } cases[] = {
      {u"C:\\Data\\Component\\KorvaneBox\\Setup.exe", u"", true, 3},
      {u"C:\\Data\\Component\\Image\\Setup.exe", u"--no-create-desktop-link ", true, 0},
      {u"C:\\Data\\Component\\Image\\Setup.exe", u"", true, 1},
      {u"C:\\Data\\Component\\KorvaneBox\\Setup.exe", u"", false, 0},
      {u"C:\\Data\\Component\\Missing\\Setup.exe", u"", true, 3},  // the folder is missing too
      {u"C:\\Data\\Component\\Image\\Missing.exe", u"", true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.file) + (c.wait ? " waiting" : ""));
    EXPECT_EQ(sysutil::ShellOpen(c.file, c.parameters, c.wait, u""), c.result);
    auto launch = LastLaunch();
    EXPECT_EQ(launch["verb"], "open");
    EXPECT_EQ(launch["parameters"], platform::Utf16ToUtf8(c.parameters));
    EXPECT_EQ(launch["directory"], "");  // an empty text, not an absent one
    EXPECT_EQ(launch["wait"], c.wait);
  }
}

TEST_F(SysutilShellTest, ShellOpenOfAPageReturnsZeroWithoutWaiting) {
  // A page is launched without waiting and returns 0. The record marks it as a URL, and xdg_open
  // false shows it was not actually opened.
  EXPECT_EQ(sysutil::ShellOpen(u"https://rules.example/rule/preview/a6cee666-4bff-4b62-b79e-6a0fd5814740",
                               u"", false, u""),
            0u);
  auto launch = LastLaunch();
  EXPECT_EQ(launch["kind"], "url");
  EXPECT_EQ(launch["file"], "https://rules.example/rule/preview/a6cee666-4bff-4b62-b79e-6a0fd5814740");
  EXPECT_EQ(launch["xdg_open"], false);
}

TEST_F(SysutilShellTest, UninstallEntryWritesItsFiveValues) {
  const std::u16string uninstaller = u"D:\\Program Files\\Mirovex\\Korvane\\Application\\Uninstall.exe";
  // The same uninstaller path serves as both the icon and the uninstall command.
  EXPECT_TRUE(sysutil::WriteUninstallEntry(u"Korvane", uninstaller, uninstaller,
                                           sysutil::kUninstallDisplayName, u"2.1.0",
                                           sysutil::kUninstallPublisher));
  struct Case {
    std::u16string name, data;
  } cases[] = {
      {u"DisplayIcon", uninstaller},
      {u"DisplayName", sysutil::kUninstallDisplayName},
      {u"DisplayVersion", u"2.1.0"},
      {u"Publisher", sysutil::kUninstallPublisher},
      {u"UninstallString", uninstaller},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.name));
    // Sz gives the REG_SZ type with the terminated text, so each value must be stored as a plain
    // string with its terminator.
    EXPECT_EQ(GetRaw(win::HKEY_LOCAL_MACHINE, kUninstallKey, c.name), Sz(c.data));
  }
}

TEST_F(SysutilShellTest, UninstallEntryReportsFalseWhenItsKeyIsDenied) {
  WriteMachine(R"({"open_urls": false, "registry": {"deny": [)"
               R"("HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Korvane"]}})");
  // With the uninstall key denied, the call returns false and creates nothing.
  EXPECT_FALSE(sysutil::WriteUninstallEntry(u"Korvane", u"u.exe", u"u.exe", u"n", u"1", u"p"));
  EXPECT_FALSE(KeyExists(win::HKEY_LOCAL_MACHINE, kUninstallKey));
}

TEST_F(SysutilShellTest, UrlProtocolRegistersSchemeIconAndOpenCommand) {
  const std::u16string launcher = u"C:\\Program Files\\Mirovex\\Korvane\\Application\\KorvaneLauncher.exe";
  EXPECT_TRUE(sysutil::RegisterUrlProtocol(u"Korvane", u"Korvane class", launcher));
  const win::HKEY cr = win::HKEY_CLASSES_ROOT;
  struct Case {
    std::u16string key, name;
    std::optional<Raw> stored;
  } cases[] = {
      {u"Korvane", u"", Sz(u"Korvane class")},
      {u"Korvane", u"URL Protocol", Sz(launcher)},
      {u"Korvane\\DefaultIcon", u"", Sz(launcher + u",1")},
      {u"Korvane\\shell", u"", std::nullopt},
      {u"Korvane\\shell\\open", u"", std::nullopt},
      {u"Korvane\\shell\\open\\command", u"", Sz(u"\"" + launcher + u"\" \"%1\"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.key + u" " + c.name));
    EXPECT_TRUE(KeyExists(cr, c.key));
    EXPECT_EQ(GetRaw(cr, c.key, c.name), c.stored);
  }
}

TEST_F(SysutilShellTest, UrlProtocolAttemptsEveryWriteAfterAFailure) {
  WriteMachine(R"({"open_urls": false, "registry": {"deny": ["HKCR\\Korvane\\DefaultIcon"]}})");
  // Only DefaultIcon is denied. The call returns false but still writes the later open command, so
  // one failure does not stop the other writes.
  EXPECT_FALSE(sysutil::RegisterUrlProtocol(u"Korvane", u"Korvane class", u"C:\\L.exe"));
  EXPECT_FALSE(KeyExists(win::HKEY_CLASSES_ROOT, u"Korvane\\DefaultIcon"));
  EXPECT_EQ(GetRaw(win::HKEY_CLASSES_ROOT, u"Korvane\\shell\\open\\command", u""),
            Sz(u"\"C:\\L.exe\" \"%1\""));
}

TEST_F(SysutilShellTest, AutoStartSwitchesWriteBothQwords) {
  // The product is initialised before the switches are set. The settings key checked below carries
  // the same product name.
  ProductEnv::Instance().Init(u"Korvane");
  const std::u16string settings = u"SOFTWARE\\Mirovex\\Korvane\\Settings\\KorvaneStore";
  // Setting true and then false checks that both values are written as 1 and that turning them off
  // overwrites them with 0.
  for (bool on : {true, false}) {
    SCOPED_TRACE(on);
    SetKorvaneAutoStart(on);
    SetAppStoreAutoStart(on);
    EXPECT_EQ(GetRaw(win::HKEY_LOCAL_MACHINE, settings, u"KorvaneAutoStartSwitch"), Qword(on ? 1 : 0));
    EXPECT_EQ(GetRaw(win::HKEY_LOCAL_MACHINE, settings, u"AppStoreAutoStartSwitch"), Qword(on ? 1 : 0));
  }
}

}  // namespace
