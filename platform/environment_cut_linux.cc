// Host side of the environment cut (platform/environment_cut.h): the installer's first step,
// which the loader runs from the executable's .preinit_array. Linked into korvane_install
// alone: every program that holds this object starts with the cut environment.
//
// A library that LD_PRELOAD names is mapped and bound by then, so any function this step
// called through the loader (execve, malloc, operator new, strlen, memcpy, ...) could be that
// library's, run in the elevated process. Up to the new start it calls none: the system calls
// below are the instruction itself, the cut's rules call nothing, and the build compiles both
// files freestanding, without the stack protector or a sanitizer's calls, and with the rules'
// functions hidden (platform/CMakeLists.txt). `objdump -dr` of the two objects shows it:
// no call but to functions of these two files, and no relocation against any other symbol.
#include <sys/mman.h>
#include <sys/syscall.h>

#include <cstddef>

#include "platform/environment_cut.h"
#include "platform/internal/environment_rules.h"

namespace {

// One system call by its instruction, with up to six arguments; the kernel's result (a
// negative errno on failure).
long SystemCall(long number, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0, long f = 0) {
#if defined(__x86_64__)
  register long r10 __asm__("r10") = d;
  register long r8 __asm__("r8") = e;
  register long r9 __asm__("r9") = f;
  long result;
  __asm__ volatile("syscall"
                   : "=a"(result)
                   : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                   : "rcx", "r11", "memory");
  return result;
#elif defined(__aarch64__)
  register long x8 __asm__("x8") = number;
  register long x0 __asm__("x0") = a;
  register long x1 __asm__("x1") = b;
  register long x2 __asm__("x2") = c;
  register long x3 __asm__("x3") = d;
  register long x4 __asm__("x4") = e;
  register long x5 __asm__("x5") = f;
  __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4), "r"(x5) : "memory");
  return x0;
#else
#error "the environment cut makes its system calls by instruction: add this architecture's"
#endif
}

// Ends the process at once: no handler, no library's clean-up (none has started).
[[noreturn]] void EndProcess(int status) {
  for (;;) SystemCall(SYS_exit_group, status);
}

void WriteError(const char* text, std::size_t size) {
  while (size > 0) {
    const long n = SystemCall(SYS_write, 2, reinterpret_cast<long>(text), static_cast<long>(size));
    if (n <= 0) return;  // nothing more can be said
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Called as every .preinit_array entry is, with main's arguments and environment, before the
// C library's own start (which takes this array as the environment) and before every
// library's constructor, a preloaded one's included.
void StartWithCutEnvironment(int /*argc*/, char** argv, char** envp) {
  using platform::internal::CutEnvironment;
  const std::size_t given = platform::internal::CountEntries(envp);
  // The cut environment needs an array of its own for the new start, which may hold one entry
  // more than the given one (PATH); memory straight from the kernel.
  const std::size_t room = given + 2;
  const std::size_t bytes = room * sizeof(char*);
  const long mapped = SystemCall(SYS_mmap, 0, static_cast<long>(bytes), PROT_READ | PROT_WRITE,
                                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  char** const block = mapped < 0 && mapped > -4096 ? nullptr : reinterpret_cast<char**>(mapped);
  // Without that memory, the cut goes into the given array, which may lack room for PATH.
  const platform::internal::EnvironmentCut cut =
      block != nullptr ? CutEnvironment(envp, block, room) : CutEnvironment(envp, envp, given + 1);
  if (!cut.changed) {  // the image started with the cut environment: go on
    if (block != nullptr) SystemCall(SYS_munmap, mapped, static_cast<long>(bytes));
    return;
  }
  // A new image of this program, whose loader never saw what was cut. Returns only when the
  // image cannot be started (no /proc).
  SystemCall(SYS_execve, reinterpret_cast<long>("/proc/self/exe"), reinterpret_cast<long>(argv),
             reinterpret_cast<long>(block != nullptr ? block : envp));
  if (block != nullptr) SystemCall(SYS_munmap, mapped, static_cast<long>(bytes));
  // The loader has mapped and bound what its variables named, and a preloaded library's
  // constructor would run next: nothing in place undoes that.
  if (cut.loader) {
    WriteError(platform::kLoaderVariablesWithoutProcMessage, sizeof platform::kLoaderVariablesWithoutProcMessage - 1);
    EndProcess(platform::kExitLoaderVariablesWithoutProc);
  }
  // Otherwise the cut in this very array, which the C library takes as the environment when
  // it starts, after this (setenv here would be undone then): no library reads what was cut,
  // and the programs started get the cut environment.
  if (block != nullptr) CutEnvironment(envp, envp, given + 1);
}

// Before main and before every library's constructor: no library has read the environment
// yet, and a preloaded library's constructor has not run.
[[gnu::used, gnu::section(".preinit_array")]] void (*g_start_with_cut_environment)(int, char**, char**) =
    &StartWithCutEnvironment;

}  // namespace
