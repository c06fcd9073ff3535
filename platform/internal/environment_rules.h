// File: platform/internal/environment_rules.h
//
// The environment the installer keeps (platform/environment_cut.h), as pure rules over a
// null-terminated array of "NAME=value" entries (platform/environment_rules.cc). Table-tested.
//
// They run in the installer's first step, before the C library has started and while a
// preloaded library's functions are already bound (platform/environment_cut_linux.cc), so
// they call nothing: no allocation, no function of the C library or the C++ runtime, only
// reads and writes of the arrays given. The build compiles them for that start without the
// compiler's own calls (platform/CMakeLists.txt). Linear in the entries: each is compared
// with the short list of kept names alone, so an environment of any size is cut at once.
#pragma once

#include <cstddef>

namespace platform::internal {

// The search path the installer and the programs it starts get: the system's own folders,
// which only the administrator may write (not /usr/local, which a Debian system lets the
// group staff write).
inline constexpr char kSystemPathEntry[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// The number of entries before the null that ends the array.
std::size_t CountEntries(char* const* entries);

// What a cut came to.
struct EnvironmentCut {
  std::size_t size = 0;   // the entries written, without the null after them
  bool changed = false;   // the cut differs from the entries given: the process starts again
  bool loader = false;    // an entry given sets a variable of the dynamic loader (a name LD_...)
};

// Writes the installer's environment from `entries` to `out`, ended by a null: the entries
// whose names stay, in their order, each name once (its first entry, the one getenv reads),
// and PATH as kSystemPathEntry (in the place of the first PATH entry, or last when there was
// none). A PATH entry that already says that stays itself; every other entry written is one
// of the given strings. Entries without '=' or with an empty name go; names are compared
// exactly, as the host does. Cutting a cut environment changes nothing.
//
// `out` holds `room` pointers, at least CountEntries(entries) + 1; with one more, a PATH
// added last always fits. `out` may be `entries` itself (the cut made in the array: nothing is
// written ahead of what is still to be read). Where nothing went and there was no PATH, that
// array has no room for one: PATH stays unset there, and a search without it looks in the
// system's folders (/bin:/usr/bin); `changed` says so all the same.
EnvironmentCut CutEnvironment(char* const* entries, char** out, std::size_t room);

}  // namespace platform::internal
