// Host side of the system queries: CPUID, sysinfo, sysconf and the locale variables.
#include <sys/sysinfo.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstdlib>
#include <cstring>

#include "platform/internal/system_host.h"

namespace platform::internal {

// Zeroes all four registers first, so a leaf the processor lacks, or a host without CPUID, reads
// as all zeros; the four words are then copied only when __get_cpuid succeeds.
void HostCpuId(int registers[4], int leaf) {
  std::memset(registers, 0, 4 * sizeof(int));
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  // __get_cpuid checks the highest leaf of the range first and leaves zeros beyond it.
  if (__get_cpuid(static_cast<unsigned>(leaf), &a, &b, &c, &d) != 0) {
    registers[0] = static_cast<int>(a);
    registers[1] = static_cast<int>(b);
    registers[2] = static_cast<int>(c);
    registers[3] = static_cast<int>(d);
  }
#else
  (void)leaf;
#endif
}

// Chosen when the layer is compiled, from the target it is built for, and not from the running
// machine.
win::WORD HostArchitecture() {
#if defined(__x86_64__)
  return win::PROCESSOR_ARCHITECTURE_AMD64;
#elif defined(__aarch64__)
  return win::PROCESSOR_ARCHITECTURE_ARM64;
#elif defined(__i386__)
  return win::PROCESSOR_ARCHITECTURE_INTEL;
#elif defined(__arm__)
  return win::PROCESSOR_ARCHITECTURE_ARM;
#else
  return win::PROCESSOR_ARCHITECTURE_UNKNOWN;
#endif
}

win::DWORD HostProcessorCount() {
  // sysconf gives -1 when it cannot answer; the count then falls back to one, so callers never see
  // zero processors.
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<win::DWORD>(n) : 1;
}

win::DWORD HostPageSize() {
  long n = ::sysconf(_SC_PAGESIZE);
  // Falls back to 4096 bytes when sysconf cannot answer.
  return n > 0 ? static_cast<win::DWORD>(n) : 4096;
}

// sysinfo counts in units of mem_unit bytes, and a unit of 0 is taken as 1. Available memory is
// free plus buffer memory. If sysinfo fails, every field keeps HostMemory's defaults.
HostMemory QueryHostMemory() {
  HostMemory m;
  struct sysinfo info;
  if (::sysinfo(&info) != 0) return m;
  std::uint64_t unit = info.mem_unit == 0 ? 1 : info.mem_unit;
  m.total = info.totalram * unit;
  m.available = (info.freeram + info.bufferram) * unit;
  m.swap_total = info.totalswap * unit;
  m.swap_free = info.freeswap * unit;
  return m;
}

std::string HostLocaleVariable() {
  // LC_ALL is checked before LANG, and an empty value is skipped like an unset one; an empty
  // result means neither gives a value.
  for (const char* name : {"LC_ALL", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

}  // namespace platform::internal
