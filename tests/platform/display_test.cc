/*
 * Tests screen metrics, the screen device context and display-adapter enumeration, all read from
 * the machine JSON that WriteMachine writes. Each case rewrites the description and reads it back
 * through the win calls, so results follow the latest write.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/display.h"
#include "platform/text.h"
#include "tests/support/machine_fixture.h"

namespace {

class DisplayTest : public korvane::testing::MachineTest {};

TEST_F(DisplayTest, ScreenSizeAndDpiFromTheDescription) {
  struct Case {
    const char* json;
    int width, height, dpi_x, dpi_y;
  };
  // Without "screen" the display is 1920x1080 at 96 dpi. "dpi" sets both axes unless "dpi_y"
  // overrides the vertical one, as the third row shows with 120 and 96.
  const Case cases[] = {
      {"{}", 1920, 1080, 96, 96},
      {R"({"screen": {"width": 2560, "height": 1440, "dpi": 144}})", 2560, 1440, 144, 144},
      {R"({"screen": {"dpi": 120, "dpi_y": 96}})", 1920, 1080, 120, 96},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    WriteMachine(c.json);
    EXPECT_EQ(win::GetSystemMetrics(win::SM_CXSCREEN), c.width);
    EXPECT_EQ(win::GetSystemMetrics(win::SM_CYSCREEN), c.height);
    // A metric index that is not served reads 0.
    EXPECT_EQ(win::GetSystemMetrics(80), 0);
    win::HDC dc = win::GetDC(nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(win::GetDeviceCaps(dc, win::LOGPIXELSX), c.dpi_x);
    EXPECT_EQ(win::GetDeviceCaps(dc, win::LOGPIXELSY), c.dpi_y);
    EXPECT_EQ(win::GetDeviceCaps(dc, win::HORZRES), c.width);
    EXPECT_EQ(win::ReleaseDC(nullptr, dc), 1);
  }
  // With no device context, GetDC(nullptr) returns null. A non-null window pointer also gets null
  // and sets ERROR_INVALID_WINDOW_HANDLE.
  WriteMachine(R"({"screen": {"device_context": false}})");
  EXPECT_EQ(win::GetDC(nullptr), nullptr);
  int window = 0;
  EXPECT_EQ(win::GetDC(&window), nullptr);
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(DisplayTest, AdaptersInDescribedOrderThenFalse) {
  WriteMachine(R"({"display_adapters": ["NVIDIA GeForce RTX 3060", "Intel(R) UHD Graphics 630", "显示适配器"]})");
  const char* expected[] = {"NVIDIA GeForce RTX 3060", "Intel(R) UHD Graphics 630", "显示适配器"};
  // Adapters come in JSON order. Index i is named \\.\DISPLAY followed by i+1, so index 2 is
  // DISPLAY3, and only index 0 carries the primary flag.
  for (win::DWORD i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    win::DISPLAY_DEVICEW dd{};
    dd.cb = sizeof dd;
    ASSERT_TRUE(win::EnumDisplayDevicesW(nullptr, i, &dd, win::EDD_GET_DEVICE_INTERFACE_NAME));
    EXPECT_EQ(platform::Utf16ToUtf8(dd.DeviceString), expected[i]);
    EXPECT_EQ(platform::Utf16ToUtf8(dd.DeviceName), "\\\\.\\DISPLAY" + std::to_string(i + 1));
    EXPECT_EQ(dd.StateFlags & win::DISPLAY_DEVICE_PRIMARY_DEVICE, i == 0 ? win::DISPLAY_DEVICE_PRIMARY_DEVICE : 0u);
  }
  win::DISPLAY_DEVICEW dd{};
  dd.cb = sizeof dd;
  EXPECT_FALSE(win::EnumDisplayDevicesW(nullptr, 3, &dd, 0));
  // A cb other than sizeof the struct fails with ERROR_INVALID_PARAMETER, even at a valid index.
  dd.cb = 100;
  EXPECT_FALSE(win::EnumDisplayDevicesW(nullptr, 0, &dd, 0));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);

  WriteMachine(R"({"display_adapters": []})");
  dd.cb = sizeof dd;
  // An empty list yields no adapters, while "{}" yields exactly one at index 0.
  EXPECT_FALSE(win::EnumDisplayDevicesW(nullptr, 0, &dd, 0));
  WriteMachine("{}");
  EXPECT_TRUE(win::EnumDisplayDevicesW(nullptr, 0, &dd, 0));
  EXPECT_FALSE(win::EnumDisplayDevicesW(nullptr, 1, &dd, 0));
}

}  // namespace
