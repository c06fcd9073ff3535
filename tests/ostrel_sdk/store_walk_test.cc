// The event store's folders are reached by the library's own walk, which passes no link,
// whether or not the process refuses links on the way (the redirection trust policy, which
// a Windows before it does not know); and the folder SQLite opens to fsync is reached the
// same way.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ostrel_sdk/src/report/request_storage.h"
#include "platform/mitigation.h"
#include "tests/ostrel_sdk/client_test_util.h"
#include "tests/support/ends_within.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/own_process.h"
#include "tests/support/redirection_trust.h"
#include "tests/support/seven_zip_archives.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::SnapshotTree;
using korvane::testing::TreeDifferences;
using ostrel::OstrelRequest;
using ostrel::RequestStorage;

constexpr char kKey[] = "0123456789abcdef";
constexpr char kStoreName[] = "zq_0123456789abcdef_0e.db";

std::shared_ptr<OstrelRequest> Event() { return std::make_shared<OstrelRequest>("e", ostrel::ParamMap{{"k", "v"}}); }

class StoreWalkTest : public korvane::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // Nothing in this process refuses links: what holds here is the library's own walk.
    ASSERT_FALSE(platform::internal::RedirectionTrustEnforced());
  }
};

// Whether the process refuses links on the way (as the installer on a Windows that knows the
// policy) or not.
struct Mode {
  const char* name;
  bool policy;
};

void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

class StoreLinkTest : public korvane::testing::MachineTest, public ::testing::WithParamInterface<Mode> {};

// The user's own program links a folder on the way to the store to the system folder, where
// files of the store's names stand, before the store is opened. Nothing there is made,
// opened or written, and the library goes on as with no store.
TEST_P(StoreLinkTest, ALinkOnTheWayToTheStoreIsNeverPassed) {
  if (GetParam().policy) {
    // The policy holds for the process's life: the other tests here run without it.
    if (!korvane::testing::InOwnProcess()) return korvane::testing::RerunInOwnProcess();
    ASSERT_TRUE(korvane::testing::EnforceRedirectionTrust());
  }
  ASSERT_EQ(platform::internal::RedirectionTrustEnforced(), GetParam().policy);
  struct Case {
    const char* name;
    const char16_t* link;  // the folder replaced by a link to System32
    const char* folder;    // the store's configured folder; empty: the default one
  };
  const Case cases[] = {
      {"the default folder", u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex\\ostrel", ""},
      {"a folder above the default one", u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex", ""},
      {"the installer's folder", u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex\\Korvane\\db",
       "C:\\Users\\korvane\\AppData\\Roaming\\Mirovex\\Korvane\\db"},
      {"a folder above the installer's", u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex",
       "C:\\Users\\korvane\\AppData\\Roaming\\Mirovex\\Korvane\\db"},
      {"a configured folder outside the user's", u"C:\\ProgramData\\Mirovex\\Korvane\\db",
       "C:\\ProgramData\\Mirovex\\Korvane\\db"},
  };
  const std::string system = HostPath(u"C:\\Windows\\System32");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(HostPath(u"C:\\Users\\korvane\\AppData\\Roaming\\Mirovex"));
    fs::remove_all(system);
    // Files of the store's names where the link leads, one with a folder of the store's.
    for (const std::string& name : {std::string(kStoreName), std::string(kStoreName) + "-wal",
                                    std::string(kStoreName) + "-shm", std::string("ostrel/") + kStoreName}) {
      WriteFile(system + "/" + name, "");
    }
    const std::string link = HostPath(c.link);
    fs::create_directories(fs::path(link).parent_path());
    fs::create_directory_symlink(system, link);
    const auto behind = SnapshotTree(system);

    RequestStorage store;
    EXPECT_FALSE(store.Init(c.folder, kKey));
    std::int64_t id = 0;
    EXPECT_FALSE(store.RecordRequest(Event(), false, id));
    EXPECT_TRUE(store.LoadPendingRequests().empty());
    EXPECT_EQ(TreeDifferences(behind, SnapshotTree(system)), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_symlink(link));
    fs::remove(link);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, StoreLinkTest,
                         ::testing::Values(Mode{"WithoutThePolicy", false}, Mode{"WithThePolicy", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A store is open and has its WAL, not yet synced; then the user renames its folder aside and
// leaves at the folder's name a FIFO nobody writes, a link to one, or a link to another
// folder. The first commit syncs the WAL and, once, its folder: that folder is never opened
// by its name, so the store's work ends and nothing where a link leads is opened.
TEST_F(StoreWalkTest, WhatIsLeftAtTheStoreFoldersNameIsNeverOpenedToSyncIt) {
  const std::string elsewhere = machine_dir() + "/elsewhere";
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> leave;
  };
  const Case cases[] = {
      {"a FIFO", [](const std::string& folder) { ASSERT_EQ(::mkfifo(folder.c_str(), 0644), 0); }},
      {"a link to a FIFO",
       [&](const std::string& folder) {
         ASSERT_EQ(::mkfifo((elsewhere + "/fifo").c_str(), 0644), 0);
         fs::create_symlink(elsewhere + "/fifo", folder);
       }},
      {"a link to another folder",
       [&](const std::string& folder) { fs::create_directory_symlink(elsewhere + "/folder", folder); }},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere + "/folder");
    // A key of its own: each row is the first process of its store, which opens the WAL.
    const std::string key = "synced" + std::to_string(i);
    const std::string store_name = RequestStorage::MakeDbFileName(key);
    auto store = std::make_shared<RequestStorage>();
    ASSERT_TRUE(store->Init("C:\\synced\\" + std::to_string(i), key));
    const std::string folder = HostPath(u"C:\\synced\\") + std::to_string(i);
    ASSERT_TRUE(fs::exists(folder + "/" + store_name + "-wal")) << "the store has its WAL";

    fs::rename(folder, folder + ".aside");
    c.leave(folder);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (elsewhere + "/folder").c_str(), IN_OPEN), 0);

    // Owned by the work's thread: a store that waited on the FIFO is never freed.
    auto recorded = std::make_shared<bool>(false);
    korvane::testing::EndsWithinOrExit(
        [store, recorded] {
          std::int64_t id = 0;
          *recorded = store->RecordRequest(Event(), false, id);
        },
        std::chrono::seconds(60), "the store's sync waits on what was left at its folder's name");
    // The folder was simply not synced: the row is in the store, which lies aside now.
    EXPECT_TRUE(*recorded);
    char events[4096];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "the other folder was opened";
    ::close(watch);
    store.reset();
    EXPECT_EQ(korvane::testing::ReadRows(folder + ".aside/" + store_name).size(), 1u);
  }
}

}  // namespace
