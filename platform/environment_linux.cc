// Host side of the environment (platform/environment.h): the installer's first step, which
// the loader runs from the executable's .preinit_array. Linked into korvane_install alone:
// every program that holds this object starts with the cut environment.
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/internal/environment_rules.h"

namespace {

// Called as every .preinit_array entry is, with main's arguments and environment. The C
// library's calls work here, but its own start, which takes this array as the environment,
// comes after, as does every library's constructor (the C++ runtime's too): this uses
// nothing that one sets up.
void StartWithCutEnvironment(int /*argc*/, char** argv, char** envp) {
  std::vector<std::string> entries;
  for (char** e = envp; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  const std::vector<std::string> cut = platform::internal::CutEnvironment(entries);
  if (cut == entries) return;  // the image started with the cut environment: go on
  std::vector<char*> block;
  for (const std::string& entry : cut) block.push_back(const_cast<char*>(entry.c_str()));
  block.push_back(nullptr);
  // A new image of this program, whose loader never saw what was cut. Returns only when the
  // image cannot be started (no /proc).
  ::execve("/proc/self/exe", argv, block.data());
  // Then the cut in this very array, which the C library takes as the environment when it
  // starts, after this (setenv here would be undone then): no library reads what was cut,
  // and the programs started get the cut environment; only what the loader took before main
  // stays.
  platform::internal::CutEnvironmentInPlace(envp);
}

// Before main and before every library's constructor: no library has read the environment
// yet, and a preloaded library's constructor has not run.
[[gnu::used, gnu::section(".preinit_array")]] void (*g_start_with_cut_environment)(int, char**, char**) =
    &StartWithCutEnvironment;

}  // namespace
