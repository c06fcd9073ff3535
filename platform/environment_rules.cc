// The environment the installer keeps (platform/internal/environment_rules.h).
#include "platform/internal/environment_rules.h"

#include <algorithm>
#include <iterator>

namespace platform::internal {
namespace {

// Everything else goes: what a library reads on its own is no choice the user makes for the
// elevated installer.
constexpr std::string_view kKept[] = {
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

}  // namespace

bool KeepsVariable(std::string_view name) {
  return std::find(std::begin(kKept), std::end(kKept), name) != std::end(kKept);
}

std::vector<std::string> CutEnvironment(const std::vector<std::string>& entries) {
  std::vector<std::string> kept;
  std::vector<std::string_view> seen;
  bool path = false;
  for (const std::string& entry : entries) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    const std::string_view name(entry.data(), eq);
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    if (name == "PATH") {
      kept.push_back("PATH=" + std::string(kSystemPath));
      path = true;
    } else if (KeepsVariable(name)) {
      kept.push_back(entry);
    }
  }
  if (!path) kept.push_back("PATH=" + std::string(kSystemPath));
  return kept;
}

void CutEnvironmentInPlace(char** entries) {
  std::vector<std::string> given;
  for (char** e = entries; *e != nullptr; ++e) given.emplace_back(*e);
  std::vector<char*> cut;
  for (const std::string& entry : CutEnvironment(given)) {
    if (entry == kSystemPathEntry) {
      cut.push_back(const_cast<char*>(kSystemPathEntry));
      continue;
    }
    // Every other entry kept is one of the array's own strings.
    for (std::size_t i = 0; i < given.size(); ++i) {
      if (given[i] == entry) {
        cut.push_back(entries[i]);
        break;
      }
    }
  }
  if (cut.size() > given.size()) cut.pop_back();  // the PATH added last
  std::copy(cut.begin(), cut.end(), entries);
  entries[cut.size()] = nullptr;
}

}  // namespace platform::internal
