// The product's key names, folders, installed-component detection and its own values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "installer/product_env.h"
#include "installer/sysutil/registry.h"
#include "platform/text.h"
#include "tests/installer/registry_fixture.h"

namespace {

const win::HKEY kLM = win::HKEY_LOCAL_MACHINE;
// The product's root key under HKLM, which RegKey(0) returns.
const std::u16string kBase = u"SOFTWARE\\Mirovex\\Korvane";
// The roaming data folder that DataDir(0) gives on the fixture's default machine.
const std::u16string kAppData = u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex\\Korvane";

// Each test works on its own ProductEnv instance rather than the process-wide one.
class ProductEnvTest : public korvane::testing::RegistryMachineTest {
 protected:
  void SetUp() override {
    RegistryMachineTest::SetUp();
    env_.Init(u"Korvane");
  }
  // Runs Init again after WriteMachine changes the folders; the folder test calls it before each
  // group of checks.
  void Reinit() { env_.Init(u"Korvane"); }
  ProductEnv env_;
};

// Components are indexed 0 to 3: data, application, the KorvaneBox component and image.
// Out-of-range indices, including -1, give empty strings. BinDir(1) appends the application
// version to InstallDir(1). BinDir(0) is empty, and BinDir(2) and BinDir(3) equal their
// InstallDir. Only data folders 0 to 6 exist.
TEST_F(ProductEnvTest, NamesAndFoldersBeforeAnyInstallation) {
  struct Case {
    const char* what;
    std::u16string got, expected;
  } cases[] = {
      {"RegKey 0", env_.RegKey(0), kBase},
      {"RegKey 1", env_.RegKey(1), kBase + u"\\Korvane"},
      {"RegKey 2", env_.RegKey(2), u"SOFTWARE\\KorvaneBox"},
      {"RegKey 3", env_.RegKey(3), kBase + u"\\Image"},
      {"SettingsKey", env_.SettingsKey(), kBase + u"\\Settings\\KorvaneStore"},
      {"InstallDir 0", env_.InstallDir(0), u"C:\\Program Files\\Mirovex\\Korvane\\Data"},
      {"InstallDir 1", env_.InstallDir(1), u"C:\\Program Files\\Mirovex\\Korvane\\Application"},
      {"InstallDir 2", env_.InstallDir(2), u"C:\\Program Files\\KorvaneBox"},
      {"InstallDir 3", env_.InstallDir(3), u"C:\\Program Files\\Mirovex\\Korvane\\Image"},
      {"BinDir 0", env_.BinDir(0), u""},
      {"BinDir 1", env_.BinDir(1), u"C:\\Program Files\\Mirovex\\Korvane\\Application\\1.0.0.0"},
      {"BinDir 2", env_.BinDir(2), u"C:\\Program Files\\KorvaneBox"},
      {"BinDir 3", env_.BinDir(3), u"C:\\Program Files\\Mirovex\\Korvane\\Image"},
      {"DataDir 0", env_.DataDir(0), kAppData},
      {"DataDir 1", env_.DataDir(1), kAppData + u"\\apps"},
      {"DataDir 3", env_.DataDir(3), kAppData + u"\\db"},
      {"DataDir 6", env_.DataDir(6), kAppData + u"\\web-engine-cache"},
      {"RegKey 4", env_.RegKey(4), u""},
      {"RegKey -1", env_.RegKey(-1), u""},
      {"InstallDir 4", env_.InstallDir(4), u""},
      {"BinDir 4", env_.BinDir(4), u""},
      {"DataDir 7", env_.DataDir(7), u""},
      {"GetVersion 1", env_.GetVersion(1), u"1.0.0.0"},
      {"GetVersion 2", env_.GetVersion(2), u"1.0.0.0"},
      {"GetMainVersion", env_.GetMainVersion(), u"1.0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.expected);
  }
  EXPECT_FALSE(env_.IsInstalled(1));
  EXPECT_FALSE(env_.IsInstalled(2));
  EXPECT_FALSE(env_.IsInstalled(3));
  // Component 0 has no key files to check, so it counts as installed even on an empty machine.
  EXPECT_TRUE(env_.IsInstalled(0));  // no key files
  // With nothing stored, the channel defaults to 2000 and debug mode is off.
  EXPECT_EQ(env_.GetChannelId(), 2000u);
  EXPECT_FALSE(env_.IsApiDebugMode());
}

TEST_F(ProductEnvTest, FolderQueriesThatFailTakeTheFixedFallbacks) {
  // When both folder queries fail, Program Files falls back to "C:\Program Files". The data folder
  // then falls back to Program Files\Appdata\Mirovex\Korvane rather than the roaming folder.
  WriteMachine(R"({"folders": {"program_files": null, "appdata": null}})");
  Reinit();
  EXPECT_EQ(ProgramFilesDir(), u"C:\\Program Files");
  EXPECT_EQ(env_.InstallDir(1), u"C:\\Program Files\\Mirovex\\Korvane\\Application");
  EXPECT_EQ(env_.DataDir(0), u"C:\\Program Files\\Appdata\\Mirovex\\Korvane");
  // A reported Program Files folder replaces the root of every install folder that does not come
  // from InstallPath.
  WriteMachine(R"({"folders": {"program_files": "C:\\PF"}})");
  Reinit();
  EXPECT_EQ(ProgramFilesDir(), u"C:\\PF");
  EXPECT_EQ(env_.InstallDir(2), u"C:\\PF\\KorvaneBox");
  EXPECT_EQ(env_.InstallDir(3), u"C:\\PF\\Mirovex\\Korvane\\Image");
}

// No Reinit is needed: InstallDir and BinDir read InstallPath and the version at each call. The
// stored trailing backslash is kept, so the joined paths carry a doubled separator.
TEST_F(ProductEnvTest, InstallPathFromTheRegistryIsJoinedAsItIs) {
  SetRaw(kLM, kBase, u"InstallPath", win::REG_SZ, Sz(u"D:\\Apps\\").second);
  SetRaw(kLM, kBase + u"\\Korvane", u"Version", win::REG_SZ, Sz(u"2.3.4").second);
  EXPECT_EQ(env_.InstallDir(1), u"D:\\Apps\\\\Application");
  EXPECT_EQ(env_.BinDir(1), u"D:\\Apps\\\\Application\\2.3.4");
  EXPECT_EQ(env_.InstallDir(0), u"D:\\Apps\\\\Data");
  // The virtualization component ignores InstallPath.
  EXPECT_EQ(env_.InstallDir(2), u"C:\\Program Files\\KorvaneBox");
  EXPECT_EQ(env_.BinDir(2), u"C:\\Program Files\\KorvaneBox");
}

TEST_F(ProductEnvTest, InstalledOnlyWhenEveryKeyFileExists) {
  // The key files of component 1 are looked up under BinDir(1), here C:\K\Application\3.0.
  SetRaw(kLM, kBase, u"InstallPath", win::REG_SZ, Sz(u"C:\\K").second);
  SetRaw(kLM, kBase + u"\\Korvane", u"Version", win::REG_SZ, Sz(u"3.0").second);
  WriteFile(HostPath(u"C:\\K\\Application\\3.0\\KorvaneStore.exe"), "x");
  // One key file present is not enough; every listed file must exist.
  EXPECT_FALSE(env_.IsInstalled(1));  // Korvane.exe is missing
  // A folder of the name counts too.
  std::filesystem::create_directories(HostPath(u"C:\\K\\Application\\3.0\\Korvane.exe"));
  EXPECT_TRUE(env_.IsInstalled(1));
  // Component 3's key file lies under InstallDir(3), which also follows InstallPath.
  WriteFile(HostPath(u"C:\\K\\Image\\system.vdi"), "x");
  EXPECT_TRUE(env_.IsInstalled(3));
  // Component 2 needs both of its executables under Program Files\KorvaneBox; with only the first
  // present it stays not installed.
  WriteFile(HostPath(u"C:\\Program Files\\KorvaneBox\\KorvaneBox.exe"), "x");
  EXPECT_FALSE(env_.IsInstalled(2));
  WriteFile(HostPath(u"C:\\Program Files\\KorvaneBox\\KorvaneBoxVM.exe"), "x");
  EXPECT_TRUE(env_.IsInstalled(2));
  // ComponentKeyFiles lists the names in order. Component 0 and out-of-range indices list none.
  EXPECT_EQ(ComponentKeyFiles(1), (std::vector<std::u16string>{u"KorvaneStore.exe", u"Korvane.exe"}));
  EXPECT_TRUE(ComponentKeyFiles(0).empty());
  EXPECT_TRUE(ComponentKeyFiles(9).empty());
}

// Only REG_QWORD values are read; a REG_DWORD channel is ignored and the default 2000 stays. A
// QWORD above 32 bits keeps its low 32 bits, so 0x100000005 gives 5. Debug mode is on only for a
// QWORD of 1.
TEST_F(ProductEnvTest, ChannelIdAndDebugModeReadOnlyQwords) {
  struct Case {
    const char* what;
    const char16_t* name;
    std::optional<Raw> stored;
    std::uint32_t channel;
    bool debug;
  } cases[] = {
      {"missing", u"", std::nullopt, 2000, false},
      {"qword channel", u"ChannelId", Qword(2001), 2001, false},
      {"dword channel", u"ChannelId", Raw{win::REG_DWORD, std::string("\xD1\x07\0\0", 4)}, 2000, false},
      {"channel above 32 bits", u"ChannelId", Qword(0x100000005ull), 5, false},
      {"debug 1", u"api_debug_mode", Qword(1), 2000, true},
      {"debug 2", u"api_debug_mode", Qword(2), 2000, false},
      {"debug 1 as dword", u"api_debug_mode", Raw{win::REG_DWORD, std::string("\1\0\0\0", 4)}, 2000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Deletes the product key for each row; the missing row stores nothing, so its empty name is
    // unused.
    ASSERT_TRUE(sysutil::DeleteRegTree(kLM, kBase));
    if (c.stored) SetRaw(kLM, kBase, c.name, c.stored->first, c.stored->second);
    EXPECT_EQ(env_.GetChannelId(), c.channel);
    EXPECT_EQ(env_.IsApiDebugMode(), c.debug);
  }
}

TEST_F(ProductEnvTest, SettersWriteTheProductKeyAndGettersReadItBack) {
  EXPECT_TRUE(env_.SetInstallPath(u"D:\\Program Files\\Mirovex\\Korvane"));
  EXPECT_TRUE(env_.SetDataPath(u"D:\\KorvaneData"));
  EXPECT_TRUE(env_.SetVersion(u"2.5.0"));
  EXPECT_TRUE(env_.SetChannelId(2000));
  // String setters store REG_SZ with its terminator under kBase, and ChannelId is stored as an
  // 8-byte REG_QWORD.
  EXPECT_EQ(GetRaw(kLM, kBase, u"InstallPath"), Sz(u"D:\\Program Files\\Mirovex\\Korvane"));
  EXPECT_EQ(GetRaw(kLM, kBase, u"KorvaneData"), Sz(u"D:\\KorvaneData"));
  EXPECT_EQ(GetRaw(kLM, kBase, u"Version"), Sz(u"2.5.0"));
  EXPECT_EQ(GetRaw(kLM, kBase, u"ChannelId"), Raw(win::REG_QWORD, std::string("\xD0\x07\0\0\0\0\0\0", 8)));
  // GetMainVersion reads the Version under kBase, and InstallDir(1) follows the InstallPath just
  // stored.
  EXPECT_EQ(env_.GetMainVersion(), u"2.5.0");
  EXPECT_EQ(env_.InstallDir(1), u"D:\\Program Files\\Mirovex\\Korvane\\Application");
  SetRaw(kLM, u"SOFTWARE\\KorvaneBox", u"Version", win::REG_SZ, Sz(u"7.1").second);
  SetRaw(kLM, kBase + u"\\Image", u"Version", win::REG_EXPAND_SZ, Sz(u"13").second);
  // GetVersion(2) reads SOFTWARE\KorvaneBox, and GetVersion(3) reads the Image key, even when
  // stored as REG_EXPAND_SZ.
  EXPECT_EQ(env_.GetVersion(2), u"7.1");
  EXPECT_EQ(env_.GetVersion(3), u"13");
  EXPECT_EQ(env_.GetVersion(1), u"1.0.0.0");
}

TEST_F(ProductEnvTest, SettersReportFalseWhenTheProductKeyIsDenied) {
  // With the product key denied, every setter returns false and the key is never created.
  WriteMachine(R"({"registry": {"deny": ["HKLM\\SOFTWARE\\Mirovex\\Korvane"]}})");
  EXPECT_FALSE(env_.SetInstallPath(u"D:\\x"));
  EXPECT_FALSE(env_.SetDataPath(u"D:\\x"));
  EXPECT_FALSE(env_.SetVersion(u"2"));
  EXPECT_FALSE(env_.SetChannelId(2001));
  EXPECT_FALSE(KeyExists(kLM, kBase));
}

// The install worker is detached and may still name product keys while the process ends;
// the process-wide object must outlive the runtime's clean-up. The handler is registered
// before the object exists, so it runs after any destructor the object would have.
TEST_F(ProductEnvTest, ProcessWideObjectOutlivesExitHandlers) {
  // The block runs in a separate process, so std::exit there ends only that process.
  EXPECT_EXIT(
      {
        std::atexit([] {
          // std::_Exit ends the process at once, so no further clean-up runs after the check. Code
          // 3 marks a wrong key name.
          std::_Exit(ProductEnv::Instance().RegKey(1) == kBase + u"\\Korvane" ? 0 : 3);
        });
        ProductEnv::Instance().Init(u"Korvane");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
