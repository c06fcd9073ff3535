// The machine facts of the analytics parameters: DPI ratio, screen size, memory rounding and
// processor vendor names, each for the machine that the description gives.
#include <gtest/gtest.h>

#include "installer/param_machine.h"
#include "tests/support/machine_fixture.h"

namespace {

class ParamMachineTest : public korvane::testing::MachineTest {};

// Each row pairs a machine description with the expected ratio of horizontal to vertical DPI,
// written with two decimals. A single "dpi" sets both directions, so 96 and 144 both give "1.00".
// With two values, 144/96 gives "1.50", 96/120 gives "0.80", and 96/72 = 1.333… gives "1.33". A
// failed device context, a vertical DPI of 0 or a single DPI of 0 gives "0.00".
TEST_F(ParamMachineTest, DpiIsTheRatioOfBothDirectionsWithTwoDecimals) {
  struct Case {
    const char* machine;
    const char* dpi;
  } cases[] = {
      {R"({"screen": {"dpi": 96}})", "1.00"},
      {R"({"screen": {"dpi": 144}})", "1.00"},  // scaled screens still give the ratio, not the DPI
      {R"({"screen": {"dpi_x": 144, "dpi_y": 96}})", "1.50"},
      {R"({"screen": {"dpi_x": 96, "dpi_y": 120}})", "0.80"},
      {R"({"screen": {"dpi_x": 96, "dpi_y": 72}})", "1.33"},
      {R"({"screen": {"device_context": false}})", "0.00"},
      // No vertical DPI: "0.00" rather than the infinite or undefined ratio.
      {R"({"screen": {"dpi_x": 96, "dpi_y": 0}})", "0.00"},
      {R"({"screen": {"dpi": 0}})", "0.00"},
  };
  for (const auto& c : cases) {
    // Names the machine description in any failure, since the rows share one assertion.
    SCOPED_TRACE(c.machine);
    // The loop shows that each DpiText call reflects the description written most recently.
    WriteMachine(c.machine);
    EXPECT_EQ(param::DpiText(), c.dpi);
  }
}

TEST_F(ParamMachineTest, ResolutionIsWidthByHeight) {
  WriteMachine(R"({"screen": {"width": 2560, "height": 1440}})");
  // Width, a lowercase "x", then height, with no padding.
  EXPECT_EQ(param::ScreenResolution(), "2560x1440");
  WriteMachine(R"({"screen": {"width": 1366, "height": 768}})");
  EXPECT_EQ(param::ScreenResolution(), "1366x768");
}

// installed_memory_kib wins when it answers with a nonzero value, and is cut down to whole GiB.
// 16777216 KiB / 1048576 = 16, and one KiB less gives 15. When it fails or gives 0, memory_bytes
// is rounded up instead. 17072495001 / 1073741824 ≈ 15.9 rounds up to 16. 8589934592 is exactly 8
// and stays 8, while one byte more gives 9. 3221225473 is 3 GiB plus one byte, so it gives 4.
TEST_F(ParamMachineTest, MemoryIsInstalledGiBElseTotalRoundedUp) {
  struct Case {
    const char* what;
    const char* machine;
    std::int64_t gib;
  } cases[] = {
      {"installed 16 GiB, 15.9 usable", R"({"installed_memory_kib": 16777216, "memory_bytes": 17072495001})", 16},
      {"installed just under 16 GiB is cut", R"({"installed_memory_kib": 16777215, "memory_bytes": 17072495001})", 15},
      {"installed query fails: 15.9 GiB rounds up", R"({"installed_memory_kib": "fail", "memory_bytes": 17072495001})", 16},
      {"installed query fails: whole GiB stays", R"({"installed_memory_kib": "fail", "memory_bytes": 8589934592})", 8},
      {"installed query fails: one byte over rounds up", R"({"installed_memory_kib": "fail", "memory_bytes": 8589934593})", 9},
      {"installed answers 0: total rounds up", R"({"installed_memory_kib": 0, "memory_bytes": 3221225473})", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteMachine(c.machine);
    EXPECT_EQ(param::internal::PhysicalMemoryGiB(), c.gib);
  }
}

// No fixture is needed because CpuVendorName takes the code directly. Only 1, 2 and 3 have names;
// 0, 4 and the negative -1 all fall to "Unknown".
TEST(CpuVendorNameTest, VendorCodesName) {
  struct Case {
    std::int32_t code;
    const char* name;
  } cases[] = {{0, "Unknown"}, {1, "Intel"}, {2, "AMD"}, {3, "Other"}, {4, "Unknown"}, {-1, "Unknown"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(param::internal::CpuVendorName(c.code), c.name);
  }
}

}  // namespace
