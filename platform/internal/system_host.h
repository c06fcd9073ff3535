// File: platform/internal/system_host.h
//
// What the system queries take from the real host when the machine does not say, and the
// stand-ins reached only through GetProcAddress.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/resource.h"
#include "platform/system.h"

namespace platform::internal {

// Real CPUID (zeros for leaves the processor lacks, and on hosts without CPUID).
void HostCpuId(int registers[4], int leaf);
win::WORD HostArchitecture();
win::DWORD HostProcessorCount();
win::DWORD HostPageSize();

struct HostMemory {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  std::uint64_t swap_total = 0;
  std::uint64_t swap_free = 0;
};
HostMemory QueryHostMemory();

// $LC_ALL, else $LANG, else "".
std::string HostLocaleVariable();
// "ll_CC[.codeset][@modifier]" into its language and country; false (outputs untouched)
// for anything else ("C", "POSIX", "").
bool ParseLocaleVariable(std::string_view value, std::string& language, std::string& country);

// ntdll's RtlGetNtVersionNumbers.
void RtlGetNtVersionNumbers(win::DWORD* major, win::DWORD* minor, win::DWORD* build);

// GetModuleHandleW for a named module: a loaded system library, else null with
// ERROR_MOD_NOT_FOUND.
win::HMODULE SystemModuleHandle(const char16_t* name);

}  // namespace platform::internal
