// The sysutil group's questions to Windows: processor, its count, GUID, architecture, version, locale
// and DPI awareness. Each answers a fixed fallback instead of failing.
#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "installer/sysutil/system.h"
#include "platform/com.h"
#include "platform/system.h"
#include "platform/text.h"

namespace sysutil {
namespace {

bool ContainsNoCase(const std::string& text, std::string_view word) {
  // Case-insensitive substring test with ASCII case folding; callers pass lower-case words.
  return platform::AsciiFindNoCase(text, word) != std::string_view::npos;
}

using RtlGetNtVersionNumbersFn = void (*)(win::DWORD*, win::DWORD*, win::DWORD*);
using GetNativeSystemInfoFn = void (*)(win::SYSTEM_INFO*);
using SetProcessDpiAwarenessContextFn = win::BOOL (*)(win::DPI_AWARENESS_CONTEXT);
using SetProcessDpiAwarenessFn = win::HRESULT (*)(win::PROCESS_DPI_AWARENESS);
using SetProcessDPIAwareFn = win::BOOL (*)();

// Major, minor and build from ntdll; false when the library or its export is missing.
bool NtVersionNumbers(win::DWORD& major, win::DWORD& minor, win::DWORD& build) {
  // The library is loaded and released on every call, so each version query pays for one load.
  win::HMODULE ntdll = win::LoadLibraryW(u"ntdll.dll");
  if (ntdll == nullptr) return false;
  auto get = reinterpret_cast<RtlGetNtVersionNumbersFn>(win::GetProcAddress(ntdll, "RtlGetNtVersionNumbers"));
  // When the export is missing, the outputs keep the values the caller set, which are zeros for
  // both callers here.
  if (get != nullptr) get(&major, &minor, &build);
  win::FreeLibrary(ntdll);
  return get != nullptr;
}

std::u16string LocalePart(win::LCTYPE type) {
  char16_t buffer[260] = {};
  // A part that cannot be read becomes the fixed text, so the result always has both parts and the
  // separator.
  if (win::GetLocaleInfoW(win::LOCALE_USER_DEFAULT, type, buffer, 260) <= 0) return u"DEFAULT_VALUE";
  return buffer;
}

}  // namespace

CpuBrand GetCpuBrand() {
  char area[48] = {};
  int registers[4];
  for (int i = 0; i < 3; ++i) {
    // The extended leaves 0x80000002 to 0x80000004 each return 16 brand bytes in EAX, EBX, ECX and
    // EDX, filling the 48-byte area in order.
    win::CpuId(registers, static_cast<int>(0x80000002u + static_cast<unsigned>(i)));
    std::memcpy(area + 16 * i, registers, sizeof registers);
  }
  CpuBrand brand;
  // A brand filling all 48 bytes has no terminator inside the area.
  if (area[0] != 0) brand.text.assign(area, std::find(area, area + sizeof area, '\0'));
  if (brand.text.empty()) {
    brand.vendor = 0;
  } else if (ContainsNoCase(brand.text, "intel")) {
    brand.vendor = 1;
  } else if (ContainsNoCase(brand.text, "amd")) {
    brand.vendor = 2;
  } else {
    brand.vendor = 3;
  }
  return brand;
}

std::string NewGuidString() {
  win::GUID g{};
  // A failed creation formats as 00000000-0000-0000-0000-000000000000.
  if (win::FAILED(win::CoCreateGuid(&g))) g = win::GUID{};
  // Data1 is printed as 8 hex digits, Data2 and Data3 as 4 each, then the eight Data4 bytes as 2
  // each, with a dash after the second byte. X gives upper case.
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", g.Data1,
                     g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                     g.Data4[5], g.Data4[6], g.Data4[7]);
}

std::uint32_t GetProcessorCount() {
  win::SYSTEM_INFO info{};
  win::GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

std::string GetNativeArch() {
  win::SYSTEM_INFO info{};
  win::HMODULE kernel32 = win::GetModuleHandleW(u"kernel32.dll");
  // GetNativeSystemInfo is looked up at run time. Without it, GetSystemInfo reports the
  // architecture the process runs under, so a 32-bit process on 64-bit Windows would read x86.
  auto native = kernel32 == nullptr
                    ? nullptr
                    : reinterpret_cast<GetNativeSystemInfoFn>(win::GetProcAddress(kernel32, "GetNativeSystemInfo"));
  if (native != nullptr) {
    native(&info);
  } else {
    win::GetSystemInfo(&info);
  }
  switch (info.wProcessorArchitecture) {
    case win::PROCESSOR_ARCHITECTURE_INTEL:
      return "x86";
    case win::PROCESSOR_ARCHITECTURE_ARM:
      return "ARM";
    case win::PROCESSOR_ARCHITECTURE_IA64:
      return "IA64";
    case win::PROCESSOR_ARCHITECTURE_AMD64:
      return "x64";
    case win::PROCESSOR_ARCHITECTURE_ARM64:
      return "ARM64";
    default:
      return "Unknown";
  }
}

bool IsWin10OrLater() {
  win::DWORD major = 0, minor = 0, build = 0;
  if (!NtVersionNumbers(major, minor, build)) return false;
  // Version 6.4 counts as Windows 10; 6.3 and lower do not.
  return major >= 10 || (major == 6 && minor == 4);
}

std::string GetOsVersion() {
  win::DWORD major = 0, minor = 0, build = 0;
  if (!NtVersionNumbers(major, minor, build)) return {};
  // Only the build's low 16 bits are kept, so 0xF0004A61 prints as 19041.
  return fmt::format("{}.{}.{}", major, minor, build & 0xFFFF);
}

std::u16string GetLocaleName(char16_t separator) {
  // The country is read first but placed last. With '-' the result looks like "en-US", or
  // "DEFAULT_VALUE-US" when the language cannot be read.
  std::u16string country = LocalePart(win::LOCALE_SISO3166CTRYNAME);
  std::u16string language = LocalePart(win::LOCALE_SISO639LANGNAME);
  return language + separator + country;
}

void SetDpiAwareness(bool system_aware) {
  // User32 is only looked up, not loaded, so it is not freed. Shcore is loaded here and freed at
  // the end.
  win::HMODULE user32 = win::GetModuleHandleW(u"User32.dll");
  win::HMODULE shcore = win::LoadLibraryW(u"Shcore.dll");
  auto context = user32 == nullptr ? nullptr
                                   : reinterpret_cast<SetProcessDpiAwarenessContextFn>(
                                         win::GetProcAddress(user32, "SetProcessDpiAwarenessContext"));
  auto per_process = shcore == nullptr ? nullptr
                                       : reinterpret_cast<SetProcessDpiAwarenessFn>(
                                             win::GetProcAddress(shcore, "SetProcessDpiAwareness"));
  // The newest call wins; the others are tried only when the earlier ones are missing. No return
  // value is checked, so a refused change goes unnoticed.
  if (context != nullptr) {
    context(system_aware ? win::DPI_AWARENESS_CONTEXT_SYSTEM_AWARE : win::DPI_AWARENESS_CONTEXT_UNAWARE);
  } else if (per_process != nullptr) {
    per_process(system_aware ? win::PROCESS_SYSTEM_DPI_AWARE : win::PROCESS_DPI_UNAWARE);
  } else if (system_aware && user32 != nullptr) {
    auto legacy = reinterpret_cast<SetProcessDPIAwareFn>(win::GetProcAddress(user32, "SetProcessDPIAware"));
    if (legacy != nullptr) legacy();
  }
  if (shcore != nullptr) win::FreeLibrary(shcore);
}

}  // namespace sysutil
