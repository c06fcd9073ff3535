/*
 * Builds a release of test components for the local update service, and a machine that already
 * looks fully installed. MakeTestComponent writes a source tree with a payload and a shell-script
 * Setup.exe. It packs that tree into the served folder and passes the archive to TestArchiveEntry,
 * which reads the file back to fill in the reply entry's size and digest. InstallEverything writes
 * the versions from InstalledVersions into the registry and places each component's files at their
 * mapped host paths.
 */
#include "tests/installer/test_release.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "installer/sysutil/registry.h"
#include "platform/path.h"
#include "platform/registry.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/reference_digest.h"
#include "tests/support/seven_zip_archives.h"
#include "tests/support/update_service.h"

namespace korvane::testing {

namespace fs = std::filesystem;

namespace {

// The key a component's own setup program keeps its version in: the virtualization
// component has a key of its own, the others a subkey of the product's key (any other type
// one named after it).
std::string VersionKey(const TestComponent& c) {
  // Each type has a fixed key, so type 2 gives HKLM\SOFTWARE\KorvaneBox, while a type 7 named
  // "Tools" falls through to HKLM\SOFTWARE\Mirovex\Korvane\Tools.
  switch (c.type) {
    case 1:
      return "HKLM\\SOFTWARE\\Mirovex\\Korvane\\Korvane";
    case 2:
      return "HKLM\\SOFTWARE\\KorvaneBox";
    case 3:
      return "HKLM\\SOFTWARE\\Mirovex\\Korvane\\Image";
    default:
      return "HKLM\\SOFTWARE\\Mirovex\\Korvane\\" + c.name;
  }
}

}  // namespace

nlohmann::json MakeTestComponent(const TestComponent& c, const std::string& work_dir, const std::string& served_dir) {
  std::string src = work_dir + "/src/" + c.name;
  fs::create_directories(src + "/bin");
  MachineTest::WriteFile(src + "/bin/payload.txt", "payload of " + c.name);
  // What it needs from the test comes through the machine folder, the one thing of the
  // environment that the installer hands on for sure.
  std::string script =
      "#!/bin/sh\n"
      "env > \"$KORVANE_MACHINE/setup-" + c.name + ".env\"\n"
      "log=\"$KORVANE_MACHINE/setup.log\"\n"
      "printf '%s' \"" + c.name + ":\" >> \"$log\"\n"
      "for a in \"$@\"; do printf '[%s]' \"$a\" >> \"$log\"; done\n"
      "echo >> \"$log\"\n"
      "'" KORVANE_REG_EXE "' add '" + VersionKey(c) + "' /v Version /t REG_SZ /d 1.0." +
      std::to_string(c.type) + " /f >/dev/null || exit 9\n"
      "exit " + std::to_string(c.setup_exit) + "\n";
  // The script exits 9 when its registry write fails and with setup_exit otherwise, so a test can
  // tell a failed write from the chosen code.
  MachineTest::WriteFile(src + "/Setup.exe", script);
  // The default replace option sets the mode to exactly rwx for the owner, which lets the script
  // be executed.
  fs::permissions(src + "/Setup.exe", fs::perms::owner_all);
  std::string archive = served_dir + "/" + c.name + ".7z";
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void; a failed pack is recorded and an entry is still returned.
  EXPECT_TRUE(Make7zWith7zz(src, archive));
  return TestArchiveEntry(c.name, c.type, archive);
}

nlohmann::json TestArchiveEntry(const std::string& name, int type, const std::string& archive) {
  // Reading the whole archive makes size and MD5 describe exactly the bytes the service serves;
  // every entry gets the fixed version "9.9".
  std::string bytes = MachineTest::ReadFile(archive);
  return {{"type", type},
          {"name", name},
          {"url", "https://" + std::string(UpdateService::kDownloadHost) + "/files/" + name + ".7z"},
          {"size", bytes.size()},
          {"md5", ReferenceDigestHex("md5", bytes, true)},
          {"version", "9.9"}};
}

const std::map<std::string, std::string>& InstalledVersions() {
  // Built once on first call and returned by reference.
  static const std::map<std::string, std::string> versions = {
      {"main_version", "3.0.0.9"}, {"korvane_version", "2.0.1"}, {"kvbx_version", "7.0.2"}, {"image_version", "13.0.3"}};
  return versions;
}

void InstallEverything() {
  const win::HKEY lm = win::HKEY_LOCAL_MACHINE;
  auto version = [](const char* key) {
    // at() throws std::out_of_range for a name not in the map instead of inserting one.
    const std::string& v = InstalledVersions().at(key);
    // Widens byte by byte, which is correct only for ASCII text such as these version strings.
    return std::u16string(v.begin(), v.end());
  };
  ASSERT_TRUE(sysutil::WriteRegString(lm, u"SOFTWARE\\Mirovex\\Korvane", u"Version", version("main_version")));
  ASSERT_TRUE(sysutil::WriteRegString(lm, u"SOFTWARE\\Mirovex\\Korvane\\Korvane", u"Version", version("korvane_version")));
  ASSERT_TRUE(sysutil::WriteRegString(lm, u"SOFTWARE\\KorvaneBox", u"Version", version("kvbx_version")));
  ASSERT_TRUE(sysutil::WriteRegString(lm, u"SOFTWARE\\Mirovex\\Korvane\\Image", u"Version", version("image_version")));
  // The store folder is named after korvane_version, giving ...\Application\2.0.1.
  const std::u16string store = u"C:\\Program Files\\Mirovex\\Korvane\\Application\\" + version("korvane_version");
  for (const std::u16string& file :
       {store + u"\\KorvaneStore.exe", store + u"\\Korvane.exe", std::u16string(u"C:\\Program Files\\KorvaneBox\\KorvaneBox.exe"),
        std::u16string(u"C:\\Program Files\\KorvaneBox\\KorvaneBoxVM.exe"),
        std::u16string(u"C:\\Program Files\\Mirovex\\Korvane\\Image\\system.vdi")}) {
    auto host = platform::ToHostPath(file);
    // ASSERT returns from InstallEverything, so files after an unmappable path are not written.
    ASSERT_TRUE(host.ok()) << "unmappable path, code " << host.code();
    MachineTest::WriteFile(*host, "x");
  }
}

}  // namespace korvane::testing
