// The file layer once the process refuses links (the redirection trust policy), as the
// installer sets it first thing: every test of this binary runs with the policy on.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file.h"
#include "platform/mitigation.h"
#include "tests/platform/link_table.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/redirection_trust.h"

namespace {

namespace fs = std::filesystem;

[[maybe_unused]] auto* const g_trust =
    ::testing::AddGlobalTestEnvironment(new korvane::testing::RedirectionTrustEnvironment);

class NoLinkPolicyTest : public korvane::testing::LinkTableTest {};

TEST_F(NoLinkPolicyTest, EveryLinkOnTheWayIsRefusedAndNothingBehindItChanges) { RunTable(/*policy=*/true); }

// Set once, the policy stays: it cannot be turned off, and what is not this policy, or not
// its structure, is refused.
// On a machine of its own that knows the policy, whatever machine a test before it left.
class MitigationPolicyTest : public korvane::testing::MachineTest {};

TEST_F(MitigationPolicyTest, HoldsForTheProcessLifeAndTakesOnlyItsOwnStructure) {
  WriteMachine("{}");
  win::PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY trust{};
  struct Row {
    const char* name;
    win::PROCESS_MITIGATION_POLICY policy;
    win::DWORD flags;
    win::SIZE_T length;
    win::DWORD code;  // 0: accepted
  };
  const Row rows[] = {
      {"enforce again", win::ProcessRedirectionTrustPolicy, 1, sizeof trust, 0},
      {"enforce and audit", win::ProcessRedirectionTrustPolicy, 3, sizeof trust, 0},
      {"turned off", win::ProcessRedirectionTrustPolicy, 0, sizeof trust, win::ERROR_ACCESS_DENIED},
      {"audit only", win::ProcessRedirectionTrustPolicy, 2, sizeof trust, win::ERROR_ACCESS_DENIED},
      {"reserved flags", win::ProcessRedirectionTrustPolicy, 1 | 4, sizeof trust, win::ERROR_INVALID_PARAMETER},
      {"another policy", static_cast<win::PROCESS_MITIGATION_POLICY>(15), 1, sizeof trust, win::ERROR_INVALID_PARAMETER},
      {"short length", win::ProcessRedirectionTrustPolicy, 1, sizeof trust - 1, win::ERROR_INVALID_PARAMETER},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    trust.Flags = row.flags;
    win::SetLastError(win::ERROR_SUCCESS);
    const win::BOOL ok = win::SetProcessMitigationPolicy(row.policy, &trust, row.length);
    EXPECT_EQ(ok, row.code == 0 ? win::TRUE : win::FALSE);
    if (row.code != 0) {
      EXPECT_EQ(win::GetLastError(), row.code);
    }
  }
  EXPECT_EQ(win::SetProcessMitigationPolicy(win::ProcessRedirectionTrustPolicy, nullptr, sizeof trust), win::FALSE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  // Still on: a link on the way is refused.
  const std::string elsewhere = korvane::testing::MakeTempDir("korvane-elsewhere");
  fs::create_directory_symlink(elsewhere, elsewhere + "-link");
  const std::u16string through = u"Z:" + std::u16string(elsewhere.begin(), elsewhere.end()) + u"-link\\f";
  EXPECT_EQ(win::CreateFileW(through, win::GENERIC_WRITE, 0, win::CREATE_ALWAYS, 0), win::INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::GetLastError(), win::ERROR_UNTRUSTED_MOUNT_POINT);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  fs::remove(elsewhere + "-link");
  fs::remove_all(elsewhere);
}

// A Windows older than the policy does not know it: every call fails with 87, whatever it
// asks (the process here has set it before, so none of them turns it off either).
class WindowsWithoutThePolicy : public korvane::testing::MachineTest {};

TEST_F(WindowsWithoutThePolicy, RefusesEveryCallAsAnUnknownPolicy) {
  WriteMachine(R"({"mitigation": {"redirection_trust_fails": true}})");
  win::PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY trust{};
  for (const win::DWORD flags : {1u, 3u, 0u, 2u}) {
    SCOPED_TRACE(flags);
    trust.Flags = flags;
    win::SetLastError(win::ERROR_SUCCESS);
    EXPECT_EQ(win::SetProcessMitigationPolicy(win::ProcessRedirectionTrustPolicy, &trust, sizeof trust), win::FALSE);
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
  }
}

// What the machine maps stays the machine's: a drive whose folder is reached through a host
// link is used as it is, and paths relative to the current folder walk from its drive.
class NoLinkPolicyMachineTest : public korvane::testing::MachineTest {};

TEST_F(NoLinkPolicyMachineTest, TheDrivesOwnFolderAndRelativePathsStillWork) {
  const std::string real = machine_dir() + "/disks/d";
  fs::create_directories(real);
  fs::create_directory_symlink(real, machine_dir() + "/d-link");
  WriteMachine(R"({"drives": {"D": {"path": "d-link"}}})");
  win::HANDLE h = win::CreateFileW(u"D:\\f.txt", win::GENERIC_WRITE, 0, win::CREATE_ALWAYS, 0);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  win::CloseHandle(h);
  EXPECT_TRUE(fs::is_regular_file(real + "/f.txt"));

  const fs::path started_in = fs::current_path();
  ASSERT_TRUE(win::CreateDirectoryW(u"C:\\work"));
  ASSERT_TRUE(win::SetCurrentDirectoryW(u"C:\\work"));
  h = win::CreateFileW(u"relative.txt", win::GENERIC_WRITE, 0, win::CREATE_ALWAYS, 0);
  fs::current_path(started_in);
  ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
  win::CloseHandle(h);
  EXPECT_TRUE(fs::is_regular_file(HostPath(u"C:\\work\\relative.txt")));
}

}  // namespace
