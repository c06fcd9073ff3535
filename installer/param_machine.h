// File: installer/param_machine.h
//
// The machine facts among the analytics parameters: screen, memory and processor vendor.
// Each answers a fallback instead of failing; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace param {

// The screen's horizontal-to-vertical DPI ratio with two decimals; "0.00" without a screen.
std::string DpiText();
// "<width>x<height>" of the primary screen.
std::string ScreenResolution();

namespace internal {

// Installed memory in whole GiB (installed KiB >> 20); when that query fails or answers 0,
// the total physical memory rounded up to whole GiB; 0 when neither can be read.
std::int64_t PhysicalMemoryGiB();
// The processor vendor's name for a sysutil::GetCpuBrand vendor code.
std::string CpuVendorName(std::int32_t vendor);

}  // namespace internal
}  // namespace param
