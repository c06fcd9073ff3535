// Named mutexes (existence across handles and processes) and the machine's clock offset.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"
#include "tests/support/run_tests.h"

namespace {

class NamedMutexTest : public korvane::testing::MachineTest {};

TEST_F(NamedMutexTest, ExistsWhileAHandleIsOpenAndNotAfterTheLastCloses) {
  win::HANDLE first = win::CreateMutexW(nullptr, win::TRUE, u"NostrelClient_key");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(win::GetLastError(), 0u);
  win::HANDLE second = win::CreateMutexA(nullptr, win::FALSE, "NostrelClient_key");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
  win::CloseHandle(second);
  win::CloseHandle(first);
  win::HANDLE again = win::CreateMutexW(nullptr, win::TRUE, u"NostrelClient_key");
  EXPECT_EQ(win::GetLastError(), 0u) << "the last handle closed: the mutex was gone";
  win::CloseHandle(again);
}

TEST_F(NamedMutexTest, NamesStayInsideTheMachinesMutexFolder) {
  struct Case {
    std::u16string name;
    const char* file;
  };
  const Case cases[] = {
      {u"../../escape", "%2E%2E%2F%2E%2E%2Fescape"},
      {u"Global\\x", "Global%5Cx"},
      {u"plain_Name-1", "plain_Name-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    win::HANDLE h = win::CreateMutexW(nullptr, win::TRUE, c.name);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(std::filesystem::exists(machine_dir() + "/objects/mutex/" + c.file));
    win::CloseHandle(h);
  }
  EXPECT_EQ(win::CreateMutexW(nullptr, win::TRUE, u""), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_NAME);
}

constexpr char kChildEnv[] = "KORVANE_MUTEX_CHILD";

// The child's side (see main): asks for the name on the machine it inherited.
int ReportWhetherItExisted() {
  win::HANDLE h = win::CreateMutexW(nullptr, win::TRUE, u"shared-name");
  std::printf("existed=%d\n", win::GetLastError() == win::ERROR_ALREADY_EXISTS ? 1 : 0);
  win::CloseHandle(h);
  return h == nullptr ? 1 : 0;
}

TEST_F(NamedMutexTest, AnotherProcessSeesAMutexThisProcessHolds) {
  win::HANDLE held = win::CreateMutexW(nullptr, win::TRUE, u"shared-name");
  ASSERT_NE(held, nullptr);
  // The child (this binary) asks for the same name on the same machine.
  ::setenv(kChildEnv, "1", 1);
  const auto child = korvane::testing::RunProcess({korvane::testing::SelfPath()});
  EXPECT_EQ(child.exit_code, 0) << child.err;
  EXPECT_EQ(child.out, "existed=1\n");
  win::CloseHandle(held);
  const auto after = korvane::testing::RunProcess({korvane::testing::SelfPath()});
  ::unsetenv(kChildEnv);
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(after.out, "existed=0\n");
}

class MachineClockTest : public korvane::testing::MachineTest {};

TEST_F(MachineClockTest, TheOffsetFileMovesTheMonotonicClock) {
  const std::uint64_t before = win::GetTickCount64();
  WriteFile(machine_dir() + "/clock/tick_offset_ms", "3600000\n");
  const std::uint64_t moved = win::GetTickCount64();
  EXPECT_GE(moved - before, 3600000u);
  EXPECT_LT(moved - before, 3600000u + 60000u);
  WriteFile(machine_dir() + "/clock/tick_offset_ms", "not a number");
  EXPECT_LT(win::GetTickCount64() - before, 60000u);
}

}  // namespace

int main(int argc, char** argv) {
  // Child mode: the environment carries the machine folder and the flag.
  if (std::getenv(kChildEnv) != nullptr) return ReportWhetherItExisted();
  return korvane::testing::RunTests(argc, argv);
}
