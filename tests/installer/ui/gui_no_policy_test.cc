// The real, stamped korvane_install under Xvfb on a Windows that refuses the redirection
// trust policy (machine.json "mitigation": {"redirection_trust_fails": true}): the system
// follows links on the way there, so what holds is the installer's own walk. Before the
// start the user's own program links a folder of the reporting library in its application
// data to C:\Windows\System32, where a store, its journals and a device-id profile of the
// library's names stand. The installation completes, the library runs without what it could
// not reach (events are still sent, the device id computed and not stored), and System32
// stays as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/sysutil/registry.h"
#include "platform/registry.h"
#include "tests/installer/analytics_events.h"
#include "tests/installer/ui/installer_gui.h"
#include "tests/support/collector.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/seven_zip_archives.h"
#include "tests/support/text_shape.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::seconds;

[[maybe_unused]] auto* const g_xvfb = ::testing::AddGlobalTestEnvironment(new korvane::testing::XvfbEnvironment);

constexpr char kMain[] = "korvane_install";
constexpr const char16_t* kProductKey = u"SOFTWARE\\Mirovex\\Korvane";
// The installer's store (its built-in analytics key) and a profile of another device id.
constexpr char kStore[] = "zq_7QK2XR8TLD5HPV3M_0e.db";
constexpr char kTheirId[] = "ffeeddccbbaa99887766554433221100";
// The digests of this machine's MAC text ("001122334455") and processor brand: a profile
// holding them would be taken as this machine's.
constexpr char kMacDigest[] = "572e74cdf761d0e4038509919cd8af1a";
constexpr char kBrandDigest[] = "95f194bf50c34054ed5fc30b3c40ea24";

struct Junction {
  const char* name;
  const char16_t* link;  // made a link to C:\Windows\System32 before the start
};

void PrintTo(const Junction& junction, std::ostream* os) { *os << junction.name; }

class NoPolicyGuiTest : public korvane::testing::InstallerGuiFixture, public ::testing::WithParamInterface<Junction> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(collector_.started());
    SetUpGui(std::string("no_policy_") + GetParam().name);
    json machine = BaseMachine();
    machine["hosts"].update(json::parse(collector_.HostsMachineJson())["hosts"]);
    machine["mitigation"] = {{"redirection_trust_fails", true}};
    machine["network_adapters"] = json::array({{{"mac", "00-11-22-33-44-55"}}});
    WriteMachine(machine.dump());
    ServeRelease({{"Store", 1}});
  }

  korvane::testing::Collector collector_;
};

TEST_P(NoPolicyGuiTest, ALibraryFolderLinkedToTheSystemFolderIsNeverPassed) {
  const std::string system = HostPath(u"C:\\Windows\\System32");
  WriteFile(system + "/drivers/etc/hosts", "system file");
  // A profile that this machine would reuse: the device id it holds would be taken.
  const std::string profile = "[Profile]\r\nconfig1=" + std::string(kTheirId) + "\r\nconfig2=" + kMacDigest +
                              "\r\nconfig3=" + std::string(32, '0') + "\r\nconfig4=" + kBrandDigest + "\r\nconfig5=1\r\n";
  // Every name the library could use behind each of the three links.
  for (const std::string& folder : {std::string(), std::string("Korvane/db/"), std::string("db/"), std::string("ostrel/")}) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) WriteFile(system + "/" + folder + kStore + suffix, "");
    WriteFile(system + "/" + folder + "GlobalMgr.db", profile);
  }
  const std::string link = HostPath(GetParam().link);
  fs::create_directories(fs::path(link).parent_path());
  fs::create_directory_symlink(system, link);
  const auto behind = korvane::testing::SnapshotTree(system);

  ASSERT_TRUE(gui_->Launch(korvane::testing::kStoreStamp));
  AcceptAndInstall();
  WaitCompleted(seconds(120));
  gui_->ClickFor(kMain, "complete_btn", gui_->Ended());
  EXPECT_EQ(gui_->WaitExit(), 0);

  EXPECT_EQ(korvane::testing::TreeDifferences(behind, korvane::testing::SnapshotTree(system)),
            std::vector<std::string>{});
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_NE(sysutil::ReadRegString(win::HKEY_LOCAL_MACHINE, kProductKey, u"InstallPath", u"<absent>"), u"<absent>");
  const std::string log = InstallerLog();
  EXPECT_NE(log.find("boot::Initialize: redirection trust policy refused (error 87)"), std::string::npos) << log;
  EXPECT_NE(log.find("Install::InstallMain: install comps success\n"), std::string::npos) << log;
  // The library ran: its events reached the collector, each with the device id computed
  // from this machine, never the one behind the link.
  const std::vector<json> events = korvane::testing::WaitForEvents(collector_, 1);
  ASSERT_FALSE(events.empty());
  for (const json& e : events) {
    const std::string device = e["params"].value("A3", "");
    EXPECT_TRUE(korvane::testing::MatchesShape(device, std::string(32, 'x'))) << device;
    EXPECT_NE(device, kTheirId);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Junctions, NoPolicyGuiTest,
    ::testing::Values(Junction{"store_folder", u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex\\Korvane\\db"},
                      Junction{"profile_folder", u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex\\ostrel"},
                      Junction{"both_above", u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex"}),
    [](const ::testing::TestParamInfo<Junction>& info) { return std::string(info.param.name); });

}  // namespace
