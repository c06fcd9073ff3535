// File: platform/system.h
//
// Stands in for the system queries of kernel32 and ntdll and for the compiler's CPUID
// intrinsic: processor brand leaves, processor architecture, Windows version numbers, the
// user's locale names, memory sizes, the system folder, and loading the few system
// libraries whose exports the installer looks up (LoadLibraryW, GetModuleHandleW for named
// modules, GetProcAddress, FreeLibrary).
//
// Machine (machine.json; every field optional):
//   "cpu_brand"      brand text of CPUID leaves 0x80000002-4 (at most 48 bytes are used);
//                    "" is a processor without those leaves (all zero). Default: real CPUID.
//   "arch"           processor architecture number of GetNativeSystemInfo / GetSystemInfo
//                    (0 x86, 5 ARM, 6 IA64, 9 x64, 12 ARM64, any other). Default: the host's.
//   "processors"     number of logical processors (1 to 64) that GetNativeSystemInfo /
//                    GetSystemInfo report, with an active mask of as many low bits.
//                    Default: the host's online processors.
//   "windows"        {"major", "minor", "build"}, default 10, 0, 19045. RtlGetNtVersionNumbers
//                    returns the build with the flag bits 0xF0000000 set, as Windows does.
//   "locale"         {"language": "zh", "country": "CN"}; a part set to null cannot be read
//                    (ERROR_INVALID_PARAMETER). Default: from $LC_ALL or $LANG ("ll_CC..."),
//                    else zh, CN.
//   "memory_bytes"   total physical memory, default sysinfo's.
//   "installed_memory_kib"  GetPhysicallyInstalledSystemMemory's answer, or "fail"
//                    (ERROR_INVALID_DATA); default memory_bytes / 1024.
//   "missing_modules"  ["shcore.dll", ...]: libraries that do not exist (ERROR_MOD_NOT_FOUND).
//   "missing_exports"  ["ntdll.dll!RtlGetNtVersionNumbers", ...]: exports GetProcAddress does
//                    not find (ERROR_PROC_NOT_FOUND). Module names compare without regard to
//                    case, export names exactly.
//
// System libraries known here (file names without regard to case, from the system folder or
// without a folder): ntdll.dll (RtlGetNtVersionNumbers), kernel32.dll (GetNativeSystemInfo),
// user32.dll (SetProcessDpiAwarenessContext, SetProcessDPIAware), shcore.dll
// (SetProcessDpiAwareness), iphlpapi.dll (GetAdaptersInfo), netapi32.dll (Netbios). ntdll,
// kernel32 and user32 are loaded in every process; the others only between LoadLibraryW and
// the matching FreeLibrary. GetProcAddress gives the address of the stand-in function (see
// platform/com.h and platform/net_adapters.h for their declarations); cast it to the
// function's type, as on Windows. Any other library gives ERROR_MOD_NOT_FOUND (126).
//
// Codes: ERROR_MOD_NOT_FOUND (126), ERROR_PROC_NOT_FOUND (127), ERROR_INVALID_HANDLE (6) for a
// handle that is no system module, ERROR_INVALID_PARAMETER (87), ERROR_INVALID_FLAGS (1004)
// for a locale item not known here, ERROR_INSUFFICIENT_BUFFER (122).
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file.h"
#include "platform/resource.h"
#include "platform/storage.h"
#include "platform/win_error.h"

namespace win {

// Stands in for the __cpuid intrinsic: EAX, EBX, ECX, EDX of the leaf into registers[0..3].
void CpuId(int registers[4], int leaf);

inline constexpr WORD PROCESSOR_ARCHITECTURE_INTEL = 0;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM = 5;
inline constexpr WORD PROCESSOR_ARCHITECTURE_IA64 = 6;
inline constexpr WORD PROCESSOR_ARCHITECTURE_AMD64 = 9;
inline constexpr WORD PROCESSOR_ARCHITECTURE_ARM64 = 12;
inline constexpr WORD PROCESSOR_ARCHITECTURE_UNKNOWN = 0xFFFF;

struct SYSTEM_INFO {
  WORD wProcessorArchitecture;
  WORD wReserved;
  DWORD dwPageSize;
  void* lpMinimumApplicationAddress;
  void* lpMaximumApplicationAddress;
  ULONG_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
};

// This process is native (64-bit), so both give the machine's architecture.
void GetNativeSystemInfo(SYSTEM_INFO* info);
void GetSystemInfo(SYSTEM_INFO* info);

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  char16_t szCSDVersion[128];
};
static_assert(sizeof(OSVERSIONINFOW) == 276);
// dwOSVersionInfoSize must be sizeof(OSVERSIONINFOW) (ERROR_INSUFFICIENT_BUFFER otherwise).
BOOL GetVersionExW(OSVERSIONINFOW* info);
// ntdll's RtlGetNtVersionNumbers (void, three DWORD out-pointers) has no declaration: look it
// up with GetProcAddress, as Windows programs do.

using LCID = DWORD;
using LCTYPE = DWORD;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCTYPE LOCALE_SISO639LANGNAME = 0x0059;
inline constexpr LCTYPE LOCALE_SISO3166CTRYNAME = 0x005A;
inline constexpr LCTYPE LOCALE_SNAME = 0x005C;
inline constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000;
// As Windows: with room, writes the text and its NUL and returns the count with the NUL; a
// size of 0 asks for that count; 0 on failure.
int GetLocaleInfoW(LCID locale, LCTYPE type, char16_t* data, int size);

struct MEMORYSTATUSEX {
  DWORD dwLength;  // must be sizeof(MEMORYSTATUSEX)
  DWORD dwMemoryLoad;
  std::uint64_t ullTotalPhys;
  std::uint64_t ullAvailPhys;
  std::uint64_t ullTotalPageFile;
  std::uint64_t ullAvailPageFile;
  std::uint64_t ullTotalVirtual;
  std::uint64_t ullAvailVirtual;
  std::uint64_t ullAvailExtendedVirtual;
};
static_assert(sizeof(MEMORYSTATUSEX) == 64);
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);
BOOL GetPhysicallyInstalledSystemMemory(std::uint64_t* total_kib);

// The system folder ("C:\Windows\System32", platform/folders.h "system"). Returns its length;
// when it does not fit, the size needed including the NUL.
UINT GetSystemDirectoryW(char16_t* buffer, UINT size);

// Cast to the export's own type before calling (void (*)() converts to any function type
// without a warning, unlike Windows' INT_PTR-returning form).
using FARPROC = void (*)();
// A system library by file name, or by the system folder and file name; ".dll" is added to a
// name without an extension.
HMODULE LoadLibraryW(std::u16string_view file);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, const char* name);
// GetModuleHandleW (platform/resource.h) also answers the loaded system libraries by name.

}  // namespace win
