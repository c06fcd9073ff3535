/*
 * Tests the COM apartment, GUID and DPI-awareness calls against the machine description written by
 * the fixture. Each test switches failures on with WriteMachine, using keys such as "com" flags or
 * "dpi_awareness_fails", and then checks the returned code or flag. Apartment counts are kept per
 * thread, so the tests end with CoUninitialize to leave this thread's count at zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>

#include "platform/com.h"
#include "tests/support/machine_fixture.h"

namespace {

class ComTest : public korvane::testing::MachineTest {};

TEST_F(ComTest, ApartmentsAreCountedPerThread) {
  EXPECT_EQ(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED), win::S_OK);
  // A second init on the same thread in the same mode returns S_FALSE but still counts. Asking for
  // the other mode, or passing a reserved pointer, is refused and adds nothing.
  EXPECT_EQ(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED), win::S_FALSE);
  EXPECT_EQ(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED), win::RPC_E_CHANGED_MODE);
  int reserved = 0;
  EXPECT_EQ(win::CoInitializeEx(&reserved, win::COINIT_APARTMENTTHREADED), win::E_INVALIDARG);
  win::HRESULT other = win::E_FAIL;
  std::thread([&] { other = win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED); }).join();
  EXPECT_EQ(other, win::S_OK) << "another thread has its own apartment";
  // Only the S_OK and S_FALSE inits counted, so two calls balance them and the third has nothing
  // left. The next init therefore opens a fresh apartment and returns S_OK.
  win::CoUninitialize();
  win::CoUninitialize();
  win::CoUninitialize();  // one too many is harmless
  EXPECT_EQ(win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED), win::S_OK);
  win::CoUninitialize();
}

TEST_F(ComTest, InitialisationToldToFailCountsNothing) {
  WriteMachine(R"({"com": {"init_fails": true}})");
  // A forced failure returns E_FAIL without counting. After "{}" restores the default, the init
  // returns S_OK rather than S_FALSE, so a single CoUninitialize balances it.
  EXPECT_EQ(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED), win::E_FAIL);
  WriteMachine("{}");
  EXPECT_EQ(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED), win::S_OK);
  win::CoUninitialize();
}

TEST_F(ComTest, GuidsAreRandomVersionFour) {
  win::GUID a{}, b{};
  ASSERT_EQ(win::CoCreateGuid(&a), win::S_OK);
  ASSERT_EQ(win::CoCreateGuid(&b), win::S_OK);
  EXPECT_NE(std::memcmp(&a, &b, sizeof a), 0);
  for (const win::GUID& g : {a, b}) {
    // The top four bits of Data3 hold 4 (for example 0x4abc >> 12 is 4). The top two bits of
    // Data4[0] hold binary 10, which is 2 after shifting by 6.
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] >> 6, 2);
  }
  WriteMachine(R"({"com": {"guid_fails": true}})");
  win::GUID kept{};
  kept.Data1 = 0x12345678;
  // A refused draw leaves the caller's GUID as it was, which Data1 keeping 0x12345678 shows.
  EXPECT_EQ(win::CoCreateGuid(&kept), win::E_FAIL);
  EXPECT_EQ(kept.Data1, 0x12345678u);
  // guid_fails is still set here, yet a null output gives E_INVALIDARG, so the argument check
  // comes first.
  EXPECT_EQ(win::CoCreateGuid(nullptr), win::E_INVALIDARG);
}

TEST_F(ComTest, DpiCallsRecordTheLastAwareness) {
  EXPECT_EQ(platform::LastDpiAwareness().call, platform::DpiCall::kNone);
  using platform::DpiCall;
  auto bad_context = reinterpret_cast<win::DPI_AWARENESS_CONTEXT>(std::intptr_t{-9});
  // Each step runs one call and gives its expected success and the record read afterwards. The
  // steps run in order and the record carries over, so a refused step expects the previous step's
  // record.
  struct Step {
    const char* name;
    std::function<bool()> run;
    bool ok;
    DpiCall call;  // the record afterwards
    std::intptr_t value;
  };
  // Traced values: the unaware context records -1, the system-aware context -2, and both the
  // shcore system value and the legacy call record 1. The two refused steps keep kLegacy and 1.
  const Step steps[] = {
      {"context unaware", [] { return win::SetProcessDpiAwarenessContext(win::DPI_AWARENESS_CONTEXT_UNAWARE) != 0; },
       true, DpiCall::kContext, -1},
      {"shcore system", [] { return win::SetProcessDpiAwareness(win::PROCESS_SYSTEM_DPI_AWARE) == win::S_OK; }, true,
       DpiCall::kShcore, 1},
      {"legacy", [] { return win::SetProcessDPIAware() != 0; }, true, DpiCall::kLegacy, 1},
      {"unknown context", [&] { return win::SetProcessDpiAwarenessContext(bad_context) != 0; }, false,
       DpiCall::kLegacy, 1},
      {"unknown shcore value",
       [] { return win::SetProcessDpiAwareness(static_cast<win::PROCESS_DPI_AWARENESS>(3)) == win::S_OK; }, false,
       DpiCall::kLegacy, 1},
      {"context system aware",
       [] { return win::SetProcessDpiAwarenessContext(win::DPI_AWARENESS_CONTEXT_SYSTEM_AWARE) != 0; }, true,
       DpiCall::kContext, -2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.run(), step.ok);
    EXPECT_EQ(platform::LastDpiAwareness().call, step.call);
    EXPECT_EQ(platform::LastDpiAwareness().value, step.value);
  }

  // The legacy call reports the refusal through GetLastError, while the shcore call returns
  // E_ACCESSDENIED directly.
  WriteMachine(R"({"dpi_awareness_fails": true})");
  EXPECT_FALSE(win::SetProcessDPIAware());
  EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(win::SetProcessDpiAwareness(win::PROCESS_DPI_UNAWARE), win::E_ACCESSDENIED);
  EXPECT_EQ(platform::LastDpiAwareness().value, -2) << "a refused call records nothing";
}

}  // namespace
