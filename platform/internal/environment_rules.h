// File: platform/internal/environment_rules.h
//
// The environment the installer keeps (platform/environment.h), as pure rules over
// "NAME=value" entries (platform/environment_rules.cc). Table-tested.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::internal {

// The search path the installer and the programs it starts get: the system's own folders,
// which only the administrator may write (not /usr/local, which a Debian system lets the
// group staff write).
inline constexpr char kSystemPathEntry[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
inline constexpr std::string_view kSystemPath = std::string_view(kSystemPathEntry).substr(5);

// Whether a variable of this name stays (names are compared exactly, as the host does).
bool KeepsVariable(std::string_view name);

// The installer's environment from the one it was started with: the entries whose names
// stay, in their order, each name once (its first entry, the one getenv reads), and PATH as
// kSystemPath (in the place of the first PATH entry, or last when there was none). Entries
// without '=' or with an empty name go. Cutting a cut environment changes nothing.
std::vector<std::string> CutEnvironment(const std::vector<std::string>& entries);

// The same cut made in a null-terminated array of entries itself, for a process that cannot
// start again: the array then holds the kept entries (its own strings) and PATH as
// kSystemPathEntry (a static string), in CutEnvironment's order, and ends earlier. Where
// nothing was cut and there was no PATH, there is no room for one: PATH stays unset, and a
// search without it looks in the system's folders (/bin:/usr/bin).
void CutEnvironmentInPlace(char** entries);

}  // namespace platform::internal
