// The event store in a process that refuses links on the way of every path, as the installer
// is: a link that another program put on the way to the store's folder never sends a file of
// the store elsewhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ostrel_sdk/src/report/request_storage.h"
#include "tests/ostrel_sdk/client_test_util.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/redirection_trust.h"
#include "tests/support/seven_zip_archives.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::SnapshotTree;
using korvane::testing::StoreHostPath;
using korvane::testing::TreeDifferences;
using ostrel::OstrelRequest;
using ostrel::RequestStorage;

[[maybe_unused]] auto* const g_trust =
    ::testing::AddGlobalTestEnvironment(new korvane::testing::RedirectionTrustEnvironment);

constexpr char kKey[] = "0123456789abcdef";
constexpr char kStoreName[] = "zq_0123456789abcdef_0e.db";

class StoreTrustTest : public korvane::testing::MachineTest {
 protected:
  std::shared_ptr<OstrelRequest> Event() { return std::make_shared<OstrelRequest>("e", ostrel::ParamMap{{"k", "v"}}); }
};

// The user's own program links a folder on the way to the store to the system's folder, where
// files of the store's names stand (an empty one as the store), before the store is opened.
TEST_F(StoreTrustTest, ALinkOnTheWayToTheStoreIsNeverPassed) {
  struct Case {
    const char* name;
    const char16_t* link;  // the folder replaced by a link to System32
    const char* folder;    // the store's configured folder; empty: the default one
  };
  const Case cases[] = {
      {"the default folder", u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex\\ostrel", ""},
      {"a folder above the default one", u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex", ""},
      {"a configured folder", u"C:\\ProgramData\\Mirovex\\Korvane\\db", "C:\\ProgramData\\Mirovex\\Korvane\\db"},
  };
  const std::string system = HostPath(u"C:\\Windows\\System32");
  for (const std::string& name : {std::string(kStoreName), std::string(kStoreName) + "-wal",
                                  std::string(kStoreName) + "-shm", std::string("ostrel/") + kStoreName}) {
    WriteFile(system + "/" + name, "");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = HostPath(c.link);
    fs::remove_all(link);
    fs::create_directories(fs::path(link).parent_path());
    fs::create_directory_symlink(system, link);
    const auto behind = SnapshotTree(system);

    RequestStorage store;
    EXPECT_FALSE(store.Init(c.folder, kKey));
    std::int64_t id = 0;
    EXPECT_FALSE(store.RecordRequest(Event(), false, id));
    EXPECT_TRUE(store.LoadPendingRequests().empty());
    EXPECT_EQ(TreeDifferences(behind, SnapshotTree(system)), std::vector<std::string>{});
    fs::remove(link);
  }
}

}  // namespace
