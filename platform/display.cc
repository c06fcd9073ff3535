// Screen size, DPI and display adapters, all from the machine's description.
#include <algorithm>
#include <string>

#include "platform/display.h"
#include "platform/internal/machine_description.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace win {

// Only its address matters: the single screen context is a pointer to g_screen_dc.
struct DeviceContextTag {
  int unused = 0;
};

namespace {

DeviceContextTag g_screen_dc;

// These defaults apply to any field the machine description leaves unset.
struct Screen {
  int width = 1920;
  int height = 1080;
  int dpi_x = 96;
  int dpi_y = 96;
  bool device_context = true;
};

// The description is reread on every query, so each call sees its current values.
Screen ReadScreen() {
  const platform::internal::ScreenDescription& d = platform::Machine::Get().description().screen;
  Screen s;
  auto value = [](const std::optional<std::uint32_t>& v, int fallback) { return v ? static_cast<int>(*v) : fallback; };
  s.width = value(d.width, s.width);
  s.height = value(d.height, s.height);
  // A per-axis value overrides the shared dpi; for example, dpi 120 with dpi_y 144 gives 120 by
  // 144.
  int dpi = value(d.dpi, 96);
  s.dpi_x = value(d.dpi_x, dpi);
  s.dpi_y = value(d.dpi_y, dpi);
  s.device_context = d.device_context;
  return s;
}

void Copy(char16_t* dst, std::size_t capacity, std::u16string_view src) {
  // Truncates to capacity - 1 characters and always writes the terminator; capacity must be at
  // least 1.
  std::size_t n = std::min(src.size(), capacity - 1);
  std::copy_n(src.data(), n, dst);
  dst[n] = u'\0';
}

}  // namespace

int GetSystemMetrics(int index) {
  Screen s = ReadScreen();
  if (index == SM_CXSCREEN) return s.width;
  if (index == SM_CYSCREEN) return s.height;
  return 0;
}

HDC GetDC(void* window) {
  if (window != nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A null window returns the screen context, or null when the description turns device_context
  // off.
  return ReadScreen().device_context ? &g_screen_dc : nullptr;
}

// Returns 0 for any context other than the screen's, the same test GetDeviceCaps uses.
int ReleaseDC(void*, HDC dc) { return dc == &g_screen_dc ? 1 : 0; }

int GetDeviceCaps(HDC dc, int index) {
  if (dc != &g_screen_dc) return 0;
  Screen s = ReadScreen();
  switch (index) {
    case HORZRES:
      return s.width;
    case VERTRES:
      return s.height;
    case LOGPIXELSX:
      return s.dpi_x;
    case LOGPIXELSY:
      return s.dpi_y;
    default:
      return 0;
  }
}

BOOL EnumDisplayDevicesW(const char16_t* device, DWORD index, DISPLAY_DEVICEW* display, DWORD) {
  // Also refused are a record whose cb is smaller than the struct and a device name, since only
  // adapters are enumerated.
  if (device != nullptr || display == nullptr || display->cb < sizeof(DISPLAY_DEVICEW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto& adapters = platform::Machine::Get().description().display_adapters;
  std::string name;
  if (adapters) {
    // Past the last adapter the call returns FALSE without setting a last error.
    if (index >= adapters->size()) return FALSE;
    name = (*adapters)[index];
  } else {
    if (index > 0) return FALSE;
    name = "Basic Display Adapter";
  }
  // The record is zeroed below, so the caller's cb is saved and written back.
  DWORD cb = display->cb;
  *display = DISPLAY_DEVICEW{};
  display->cb = cb;
  // The device name uses index + 1; index 0 becomes \\.\DISPLAY1.
  Copy(display->DeviceName, 32, platform::Utf8ToUtf16("\\\\.\\DISPLAY" + std::to_string(index + 1)));
  Copy(display->DeviceString, 128, platform::Utf8ToUtf16(name));
  // Only the first adapter is flagged as attached and primary.
  display->StateFlags =
      index == 0 ? DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE : 0;
  return TRUE;
}

}  // namespace win
