// The real, stamped korvane_install under Xvfb with an event store that the user's own program
// planted in its application data before the elevated installer started, in each shape that
// would hold a process using it, or changed while the installer had it open. The installation
// completes, its window closes, and the process ends soon after, within a bound of the test's
// own; a planted file is left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/sysutil/registry.h"
#include "platform/registry.h"
#include "tests/installer/ui/installer_gui.h"
#include "tests/support/collector.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/planted_stores.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::PlantedStore;
using nlohmann::json;
using std::chrono::seconds;

[[maybe_unused]] auto* const g_xvfb = ::testing::AddGlobalTestEnvironment(new korvane::testing::XvfbEnvironment);

constexpr char kMain[] = "korvane_install";
// The store of the installer's built-in analytics key, in the user's application data.
constexpr const char16_t* kStore =
    u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex\\Korvane\\db\\zq_7QK2XR8TLD5HPV3M_0e.db";

class GuiPlantedStoreTest : public korvane::testing::InstallerGuiFixture {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    SetUpGui("planted_store_" + name);
    json machine = BaseMachine();
    // No collector: the installer's uploads go to a refusing loopback port.
    machine["hosts"].update(korvane::testing::Collector::RefusingHosts());
    WriteMachine(machine.dump());
    ServeRelease({{"Store", 1}});
    store_ = HostPath(kStore);
    fs::create_directories(fs::path(store_).parent_path());
  }

  void Launch() {
    ASSERT_TRUE(gui_->Launch(korvane::testing::kStoreStamp));
    gui_->WaitShown(kMain, "install_start_card");
  }

  // From the start page to the completion page; then the window's button closes it, and the
  // process must end.
  void InstallAndClose() {
    AcceptAndInstall();
    WaitCompleted(seconds(120));
    gui_->ClickFor(kMain, "complete_btn", [this] { return gui_->Closed(kMain); });
    // The library's stop waits at most its time-out (1 s), the store's settling and the
    // uploads' own time-outs: 20 s is the test's own bound, far above.
    EXPECT_EQ(gui_->WaitExit(seconds(20)), 0) << "the installer did not end after its window closed";

    EXPECT_NE(sysutil::ReadRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane", u"InstallPath", u"<absent>"),
              u"<absent>");
    const std::string log = InstallerLog();
    EXPECT_NE(log.find("Install::InstallMain: install comps success\n"), std::string::npos) << log;
  }

  std::string store_;
};

class GuiPlantedStoreRowTest : public GuiPlantedStoreTest, public ::testing::WithParamInterface<PlantedStore> {};

TEST_P(GuiPlantedStoreRowTest, TheInstallationCompletesAndTheProcessEndsWhenItsWindowCloses) {
  ASSERT_EQ(korvane::testing::PlantStore(store_, GetParam()), "");
  const std::string planted = ReadFile(store_);
  Launch();
  InstallAndClose();
  EXPECT_TRUE(ReadFile(store_) == planted) << "the planted store was changed";
}

// The store was the library's own when the installer opened it; once the window shows, the
// user's program adds a trigger that never ends to every new row. Each of the installer's
// events then costs its store a bound of work, and the stop cuts the rest short.
TEST_F(GuiPlantedStoreTest, ATriggerAddedWhileTheInstallerRunsDoesNotHoldItsEnd) {
  Launch();
  ASSERT_TRUE(fs::is_regular_file(store_));
  ASSERT_EQ(korvane::testing::ChangeStore(
                store_,
                "CREATE VIEW endless AS WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT n FROM r;"
                "CREATE TRIGGER spin AFTER INSERT ON ostrel_events BEGIN SELECT count(*) FROM endless; END;"),
            "");
  InstallAndClose();
}

INSTANTIATE_TEST_SUITE_P(Stores, GuiPlantedStoreRowTest, ::testing::ValuesIn(korvane::testing::kPlantedStores),
                         [](const auto& info) { return "Store" + std::to_string(info.index); });

}  // namespace
