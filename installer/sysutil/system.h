// File: installer/sysutil/system.h
//
// The installer's small, stateless questions to Windows and its two text conversions. Each
// function returns a fixed fallback instead of failing. Any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sysutil {

// Processor brand text from CPUID and a vendor code: 0 no brand, 1 Intel, 2 AMD, 3 other.
struct CpuBrand {
  std::string text;
  std::int32_t vendor = 0;
};
CpuBrand GetCpuBrand();

// A fresh GUID as 36 upper-case characters (8-4-4-4-12, no braces); the all-zero GUID when
// none can be created.
std::string NewGuidString();

// True when the path's attributes can be read (files and folders alike).
bool FileExists(const std::u16string& path);

// Code page 65001 conversions over exactly the given text (embedded NULs included); the
// empty text on failure.
std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);

// "x86", "ARM", "IA64", "x64", "ARM64", else "Unknown".
std::string GetNativeArch();
// The logical processors Windows counts (GetSystemInfo): the machine's hardware threads.
std::uint32_t GetProcessorCount();
// Windows 10 or later (also 6.4); false when the version cannot be read.
bool IsWin10OrLater();
// "major.minor.build" (build's low 16 bits), or the empty text.
std::string GetOsVersion();
// Language + separator + country of the user's locale; "DEFAULT_VALUE" for a part that
// cannot be read.
std::u16string GetLocaleName(char16_t separator);
// Process DPI awareness: system-aware (true) or unaware (false).
void SetDpiAwareness(bool system_aware);

}  // namespace sysutil
