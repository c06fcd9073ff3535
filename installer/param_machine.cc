// The machine facts among the static parameters: screen, memory, processor vendor.
#include <fmt/format.h>

#include "installer/param_machine.h"
#include "platform/display.h"
#include "platform/system.h"

namespace param {

// With no screen context the ratio stays 0, giving "0.00"; 96 DPI on both axes gives "1.00".
std::string DpiText() {
  float ratio = 0.0f;
  if (win::HDC dc = win::GetDC(nullptr); dc != nullptr) {
    int dpi_y = win::GetDeviceCaps(dc, win::LOGPIXELSY);
    // A context that answers 0 vertically would make the ratio infinite or NaN.
    if (dpi_y != 0) ratio = static_cast<float>(win::GetDeviceCaps(dc, win::LOGPIXELSX)) / static_cast<float>(dpi_y);
    win::ReleaseDC(nullptr, dc);
  }
  return fmt::format("{:.2f}", ratio);
}

std::string ScreenResolution() {
  return fmt::format("{}x{}", win::GetSystemMetrics(win::SM_CXSCREEN), win::GetSystemMetrics(win::SM_CYSCREEN));
}

namespace internal {

std::int64_t PhysicalMemoryGiB() {
  std::uint64_t kib = 0;
  // KiB >> 20 floors to whole GiB: 16777216 KiB gives 16.
  if (win::GetPhysicallyInstalledSystemMemory(&kib) && kib != 0) return static_cast<std::int64_t>(kib >> 20);
  win::MEMORYSTATUSEX status{};
  // The size field must be set before the call.
  status.dwLength = sizeof status;
  if (!win::GlobalMemoryStatusEx(&status)) return 0;
  constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
  // Rounds up: 17,000,000,000 bytes is 15 whole GiB plus a remainder, so 16.
  return static_cast<std::int64_t>(status.ullTotalPhys / kGiB + (status.ullTotalPhys % kGiB != 0 ? 1 : 0));
}

std::string CpuVendorName(std::int32_t vendor) {
  switch (vendor) {
    case 1:
      return "Intel";
    case 2:
      return "AMD";
    case 3:
      return "Other";
    // Any code other than 1, 2 or 3 gives "Unknown".
    default:
      return "Unknown";
  }
}

}  // namespace internal
}  // namespace param
