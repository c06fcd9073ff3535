// The environment the installer keeps (platform/internal/environment_rules.h). Compiled into
// the installer's first step with no call of the compiler's own (platform/CMakeLists.txt): the
// loops below stay loops, and nothing here may call a function outside this file.
#include "platform/internal/environment_rules.h"

namespace platform::internal {
namespace {

// Everything else goes: what a library reads on its own is no choice the user makes for the
// elevated installer.
constexpr const char* kKept[] = {
    // The machine: the folder that stands for the Windows machine and, without it, where its
    // default lies (${XDG_DATA_HOME:-$HOME/.local/share}/korvane/machine). The setup
    // programs and the tools they run (korvane-reg) work on the same machine.
    "KORVANE_MACHINE",
    "XDG_DATA_HOME",
    "HOME",
    // The display the window shows on: the X server and the credential the X library shows it
    // (XAUTHORITY, else $HOME/.Xauthority); a Wayland compositor's socket, which lies in the
    // runtime folder. Which of SDL's built-in video drivers to use: offscreen for headless
    // runs; it names no file.
    "DISPLAY",
    "XAUTHORITY",
    "WAYLAND_DISPLAY",
    "XDG_RUNTIME_DIR",
    "SDL_VIDEODRIVER",
    // The locale: the machine's language and country where machine.json names none, and the
    // setup programs' language. The C library takes no locale name with a '/', so these name
    // no file.
    "LANG",
    "LC_ALL",
    // The user's proxy settings, as the HTTP layer reads them when machine.json has none
    // (platform/winhttp_curl.cc) and libcurl reads them for the downloader: the user's network
    // is the user's to choose, and what passes through it is TLS the installer verifies and
    // archives whose MD5 the verified component list gives.
    "http_proxy",
    "https_proxy",
    "HTTPS_PROXY",
    "no_proxy",
    "NO_PROXY",
    // Read by a sanitizer's runtime alone, which a shipped build does not have. In a test
    // build the installer's own runtime has read them before any of this runs; its programs
    // get them so that their reports land where the tests look.
    "ASAN_OPTIONS",
    "UBSAN_OPTIONS",
    "LSAN_OPTIONS",
    "TSAN_OPTIONS",
};

// Each kept name, and PATH, is written once: a bit per name says it was.
constexpr std::size_t kPathIndex = sizeof kKept / sizeof kKept[0];
static_assert(kPathIndex < 8 * sizeof(unsigned long), "one bit per kept name and PATH");

// Whether the entry's name (what comes before its first '=') is `name`.
bool NameIs(const char* entry, const char* name) {
  std::size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    if (entry[i] != name[i]) return false;
  }
  return entry[i] == '=';
}

bool SameText(const char* a, const char* b) {
  std::size_t i = 0;
  for (; a[i] != '\0'; ++i) {
    if (a[i] != b[i]) return false;
  }
  return b[i] == '\0';
}

// The dynamic loader reads every variable whose name begins with "LD_" (and ignores those it
// does not know): any such entry is one it may have acted on.
bool SetsLoaderVariable(const char* entry) {
  if (entry[0] != 'L' || entry[1] != 'D' || entry[2] != '_') return false;
  for (const char* c = entry + 3; *c != '\0'; ++c) {
    if (*c == '=') return true;
  }
  return false;
}

// The index of the entry's name among the kept names (kPathIndex for PATH), or -1.
int KeptIndex(const char* entry) {
  if (NameIs(entry, "PATH")) return static_cast<int>(kPathIndex);
  for (std::size_t i = 0; i < kPathIndex; ++i) {
    if (NameIs(entry, kKept[i])) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::size_t CountEntries(char* const* entries) {
  std::size_t n = 0;
  while (entries[n] != nullptr) ++n;
  return n;
}

EnvironmentCut CutEnvironment(char* const* entries, char** out, std::size_t room) {
  char* const system_path = const_cast<char*>(kSystemPathEntry);
  EnvironmentCut cut;
  unsigned long written = 0;  // the kept names written so far, one bit each
  std::size_t given = 0;
  for (; entries[given] != nullptr; ++given) {
    char* const entry = entries[given];
    if (SetsLoaderVariable(entry)) cut.loader = true;
    const int index = KeptIndex(entry);
    const unsigned long bit = index < 0 ? 0 : 1ul << index;
    if (bit == 0 || (written & bit) != 0) continue;  // not kept, or a later entry of a name
    written |= bit;
    char* kept = entry;
    if (static_cast<std::size_t>(index) == kPathIndex && !SameText(entry, kSystemPathEntry)) {
      kept = system_path;
      cut.changed = true;
    }
    out[cut.size++] = kept;
  }
  const bool path = (written & (1ul << kPathIndex)) != 0;
  if (!path && cut.size + 2 <= room) out[cut.size++] = system_path;
  out[cut.size] = nullptr;
  // Every other entry written is itself: the cut differs when one went or PATH was missing.
  if (!path || cut.size != given) cut.changed = true;
  return cut;
}

}  // namespace platform::internal
