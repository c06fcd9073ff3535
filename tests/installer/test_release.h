// File: tests/installer/test_release.h
//
// A release for the local update service: per component a real 7z archive (by 7zz) holding
// bin/payload.txt and a Setup.exe script that records its environment (`env`) in
// $KORVANE_MACHINE/setup-<name>.env, appends "<name>:" and its arguments ("[a]") as one line
// to $KORVANE_MACHINE/setup.log, writes Version = 1.0.<type> with the built korvane-reg into
// the key where the product reads that type's version (1:
// HKLM\SOFTWARE\Mirovex\Korvane\Korvane, 2: HKLM\SOFTWARE\KorvaneBox, 3:
// HKLM\SOFTWARE\Mirovex\Korvane\Image), and exits with the chosen code; and the reply entry
// that names it (its MD5 by libcrypto, upper case).
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace korvane::testing {

struct TestComponent {
  std::string name;
  int type = 0;
  int setup_exit = 0;
};

// Builds <served_dir>/<name>.7z from a source tree under work_dir and returns its entry of
// the component-info reply (URL on the download host's /files/).
nlohmann::json MakeTestComponent(const TestComponent& c, const std::string& work_dir, const std::string& served_dir);
// The reply entry of an archive file already in the served folder.
nlohmann::json TestArchiveEntry(const std::string& name, int type, const std::string& archive);

// The versions of a product installed before the installer starts, by the name the analytics
// report them under: main_version, korvane_version, kvbx_version, image_version.
const std::map<std::string, std::string>& InstalledVersions();
// Installs the product on the machine in use (KORVANE_MACHINE) as a finished installation
// leaves it: the versions above where the product reads them, and each component's files. The
// installer then opens on its completion page.
void InstallEverything();

}  // namespace korvane::testing
