// GlobalConfig::Init on described machines, and the start-up scan of the command line (the
// test binary re-runs itself as the child whose command line is scanned).
#include "installer/global_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "installer/boot.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"
#include "tests/support/run_tests.h"

namespace {

// Given as argv[1], this makes main act as the child whose command line is scanned, instead of
// running the tests.
constexpr const char* kChildFlag = "--boot-child";

// solid sets all three probes to solid-state answers; otherwise they are trim false, seek penalty
// true and rate 7200.
std::string Disk(int number, std::int64_t free_bytes, const char* bus, bool solid) {
  return "{\"disk\": " + std::to_string(number) + ", \"free_bytes\": " + std::to_string(free_bytes) +
         ", \"bus\": \"" + bus + "\", \"trim\": " + (solid ? "true" : "false") +
         ", \"seek_penalty\": " + (solid ? "false" : "true") +
         ", \"rotation_rate\": " + (solid ? "1" : "7200") + "}";
}

constexpr std::int64_t kGiB = 1LL << 30;

class GlobalConfigInit : public korvane::testing::MachineTest {
 protected:
  // The record is the process's: what Init chose for an earlier test's machine (a drive it
  // found solid-state) must not answer for this one's.
  void SetUp() override {
    MachineTest::SetUp();
    GlobalConfig& config = GlobalConfig::Instance();
    config.ssd_drive = u'\0';
    config.ssd_drives = std::vector<char16_t>{};
    config.install_dir = std::u16string();
    config.data_dir = std::u16string();
    config.work_dir = std::u16string();
  }

  // C: solid-state, D: a large rotating disk, E: a larger USB disk (solid-state or not).
  void Describe(std::int64_t ssd_free, bool usb_solid = false) {
    WriteMachine("{\"drives\": {\"C\": " + Disk(0, ssd_free, "nvme", true) +
                 ", \"D\": " + Disk(1, 500 * kGiB, "sata", false) +
                 ", \"E\": " + Disk(2, 900 * kGiB, "usb", usb_solid) + "}}");
  }
};

// 21 whole GiB on C: is enough for the install folder. The data folder goes to D:, the fixed
// non-USB drive with most room, not to the larger USB E:.
TEST_F(GlobalConfigInit, SolidStateDriveWithTwentyOneGibHoldsTheInstallFolder) {
  Describe(21 * kGiB);
  GlobalConfig& config = GlobalConfig::Instance();
  config.Init();
  EXPECT_EQ(config.install_dir.get(), u"C:\\Program Files\\Mirovex\\Korvane");
  EXPECT_EQ(config.ssd_drive.load(), u'C');
  EXPECT_EQ(config.data_dir.get(), u"D:\\KorvaneData");
  EXPECT_EQ(config.ssd_drives.get(), (std::vector<char16_t>{u'C'}));
  EXPECT_EQ(config.work_dir.get(), u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane");
  // Init must also create the work folder; it is checked on the host through HostPath.
  EXPECT_TRUE(std::filesystem::is_directory(HostPath(config.work_dir.get())));
}

TEST_F(GlobalConfigInit, TwentyGibAndAlmostOneMoreIsNotEnough) {
  // 21 GiB minus 1 MiB counts as 20 whole GiB, one short of the 21 needed. No solid-state drive is
  // chosen, and the install folder falls back to D:.
  Describe(21 * kGiB - 1024 * 1024);
  GlobalConfig& config = GlobalConfig::Instance();
  config.Init();
  EXPECT_EQ(config.install_dir.get(), u"D:\\Program Files\\Mirovex\\Korvane");
  EXPECT_EQ(config.ssd_drive.load(), u'\0');
  EXPECT_EQ(config.data_dir.get(), u"D:\\KorvaneData");
}

// E:'s 900 GiB beats C:'s 21, so the USB drive takes the install folder and joins ssd_drives after
// C:. The data folder still excludes it.
TEST_F(GlobalConfigInit, UsbSolidStateDriveMayHoldTheInstallFolderButNeverTheData) {
  Describe(21 * kGiB, /*usb_solid=*/true);
  GlobalConfig& config = GlobalConfig::Instance();
  config.Init();
  EXPECT_EQ(config.install_dir.get(), u"E:\\Program Files\\Mirovex\\Korvane");
  EXPECT_EQ(config.ssd_drive.load(), u'E');
  EXPECT_EQ(config.ssd_drives.get(), (std::vector<char16_t>{u'C', u'E'}));
  EXPECT_EQ(config.data_dir.get(), u"D:\\KorvaneData");
}

// Puts the executable and kChildFlag in front, so args are what the child scans. The exit code is
// 1 when force_install was set and 0 when it was not.
int RunChild(const std::string& exe, std::vector<std::string> args) {
  args.insert(args.begin(), {exe, kChildFlag});
  return korvane::testing::RunProcess(args).exit_code;
}

class ForceInstallScan : public korvane::testing::MachineTest {};

TEST_F(ForceInstallScan, FoundAnywhereInTheCommandLineButCaseSensitive) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  struct Case {
    std::vector<std::string> args;
    // The flag matches as a substring anywhere: a longer word or a prefix before it still counts,
    // but upper case or '_' for '-' does not.
    int expected;  // 1 flag set, 0 not
  } cases[] = {
      {{}, 0},
      {{"--force-install"}, 1},
      {{"x", "--force-installer"}, 1},
      {{"a--force-install"}, 1},
      {{"--FORCE-INSTALL"}, 0},
      {{"--force_install"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    EXPECT_EQ(RunChild(self, c.args), c.expected);
  }
  // Inside the program's own path.
  std::string folder = machine_dir() + "/x--force-install";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(self, folder + "/child");
  // The copy needs execute permission before it can be run.
  std::filesystem::permissions(folder + "/child", std::filesystem::perms::owner_all);
  EXPECT_EQ(RunChild(folder + "/child", {}), 1);
}

}  // namespace

int main(int argc, char** argv) {
  // The child reads force_install after boot::Initialize and before boot::Uninitialize, and
  // returns it as its exit code.
  if (argc >= 2 && std::strcmp(argv[1], kChildFlag) == 0) {
    boot::Initialize();
    bool forced = GlobalConfig::Instance().force_install;
    boot::Uninitialize();
    return forced ? 1 : 0;
  }
  // Without the child flag, the binary runs the test suite as usual.
  return korvane::testing::RunTests(argc, argv);
}
