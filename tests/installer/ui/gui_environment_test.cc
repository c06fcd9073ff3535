// What the elevated installer takes from the environment its user starts it with. Each row
// starts the real, stamped korvane_install under Xvfb with variables that a library reads on
// its own (OpenSSL's configuration and module folder, libcurl's TLS key log, the window
// layer's bus launcher and dynamic library, the loader's preload list), having put what they
// name in place, and clicks a whole installation through its window. Nothing the user named
// is loaded, run, created or written; the installation completes; and the setup programs get
// the installer's environment, not the user's. What a row plants leaves a mark when it is
// used: copies of a shared object whose constructor writes "<file>.loaded"
// (tests/support/load_marker.c), a program that writes a file, files whose bytes are kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/sysutil/registry.h"
#include "platform/registry.h"
#include "tests/installer/ui/installer_gui.h"
#include "tests/support/collector.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/openssl_config.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

[[maybe_unused]] auto* const g_xvfb = ::testing::AddGlobalTestEnvironment(new korvane::testing::XvfbEnvironment);

constexpr const char16_t* kProductKey = u"SOFTWARE\\Mirovex\\Korvane";
constexpr const char16_t* kUserTemp = u"C:\\Users\\korvane\\AppData\\Local\\Temp";
// The search path the installer gives the programs it starts: system folders only.
constexpr char kSystemPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";

// A variable the row sets for the installer, and whether the setup programs get it as set.
struct Variable {
  std::string name;
  std::string value;
  bool reaches_setup = false;
};

// The bytes and modification time of a file, to see that nothing wrote to it.
struct Kept {
  explicit Kept(const std::string& path) : path(path), bytes(korvane::testing::MachineTest::ReadFile(path)) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    mtime = st.st_mtim;
  }
  bool Untouched() const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_mtim.tv_sec == mtime.tv_sec && st.st_mtim.tv_nsec == mtime.tv_nsec &&
           korvane::testing::MachineTest::ReadFile(path) == bytes;
  }
  std::string path;
  std::string bytes;
  struct timespec mtime {};
};

class EnvironmentTest;

struct Row {
  const char* name;
  // Puts in place what the variables name (in the row's own folder, or on the machine);
  // gives the variables.
  std::function<std::vector<Variable>(EnvironmentTest&)> plant;
  // What must hold once the installation has completed.
  std::function<void(EnvironmentTest&)> check;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class EnvironmentTest : public korvane::testing::InstallerGuiFixture, public ::testing::WithParamInterface<Row> {
 public:
  void SetUp() override {
    SetUpGui(std::string("environment_") + GetParam().name);
    json machine = BaseMachine();
    // No collector here: the installer's uploads go to a refusing loopback port.
    machine["hosts"].update(korvane::testing::Collector::RefusingHosts());
    WriteMachine(machine.dump());
    dir_ = machine_dir() + "/user";
    fs::create_directories(dir_);
    fs::create_directories(HostPath(kUserTemp));
    ServeRelease();
  }

  using korvane::testing::MachineTest::HostPath;
  // The user's own folder, where a row puts what its variables name.
  const std::string& dir() const { return dir_; }
  // What a row's plant leaves for its check: the file whose presence tells that the user's
  // code ran (or the name the row watches), and a file whose bytes must stay.
  std::string mark;
  std::optional<Kept> kept;

  // A copy of the marking shared object at `path`; where it writes once loaded.
  std::string Marker(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(KORVANE_LOAD_MARKER, path, fs::copy_options::overwrite_existing);
    return path + ".loaded";
  }

  std::u16string Reg(const std::u16string& key, const std::u16string& name) {
    return sysutil::ReadRegString(win::HKEY_LOCAL_MACHINE, key, name, u"<absent>");
  }

 private:
  std::string dir_;
};

const Row kRows[] = {
    // A configuration of the user's that names a provider module by its path.
    {"OpenSslConfigurationLoadingAProvider",
     [](EnvironmentTest& t) -> std::vector<Variable> {
       const korvane::testing::PlantedProvider planted = korvane::testing::PlantOpenSslProvider(t.dir(), KORVANE_LOAD_MARKER);
       t.mark = planted.loaded;
       return {{"OPENSSL_CONF", planted.config}};
     },
     [](EnvironmentTest& t) { EXPECT_FALSE(fs::exists(t.mark)) << "the provider's code ran in the installer"; }},

    // The user's module folder, holding a module under the name of one of OpenSSL's own
    // providers, which a configuration asks for by that name only.
    {"OpenSslModuleFolderWithAProviderOfTheSystemsName",
     [](EnvironmentTest& t) -> std::vector<Variable> {
       t.mark = t.Marker(t.dir() + "/modules/legacy.so");
       t.WriteFile(t.dir() + "/openssl.cnf", korvane::testing::OpenSslConfigWithProvider("legacy"));
       return {{"OPENSSL_MODULES", t.dir() + "/modules"}, {"OPENSSL_CONF", t.dir() + "/openssl.cnf"}};
     },
     [](EnvironmentTest& t) { EXPECT_FALSE(fs::exists(t.mark)) << "a module of the user's folder ran in the installer"; }},

    // libcurl's TLS key log, named in the machine's system folder.
    {"KeyLogInTheSystemFolder",
     [](EnvironmentTest& t) -> std::vector<Variable> {
       t.mark = t.HostPath(u"C:\\Windows\\System32\\tls_keys.log");
       fs::create_directories(fs::path(t.mark).parent_path());
       return {{"SSLKEYLOGFILE", t.mark}};
     },
     [](EnvironmentTest& t) { EXPECT_FALSE(fs::exists(fs::symlink_status(t.mark))) << "a key log was created"; }},

    // The key log named through a link in the user's Temp, to a file only administrators
    // may write.
    {"KeyLogThroughALinkToAFileOnlyAdministratorsWrite",
     [](EnvironmentTest& t) -> std::vector<Variable> {
       const std::string system_file = t.HostPath(u"C:\\Windows\\System32\\drivers\\etc\\hosts");
       t.WriteFile(system_file, "127.0.0.1 localhost\n");
       fs::permissions(system_file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
       t.kept.emplace(system_file);
       t.mark = t.HostPath(std::u16string(kUserTemp) + u"\\keys.log");
       fs::create_symlink(system_file, t.mark);
       return {{"SSLKEYLOGFILE", t.mark}};
     },
     [](EnvironmentTest& t) {
       EXPECT_TRUE(t.kept->Untouched()) << "the file behind the link was written";
       EXPECT_TRUE(fs::is_symlink(t.mark));
     }},

    // A FIFO at the key log's name: opening it to append would wait for a reader for ever.
    {"KeyLogAtAFifo",
     [](EnvironmentTest& t) -> std::vector<Variable> {
       t.mark = t.HostPath(std::u16string(kUserTemp) + u"\\keys.fifo");
       EXPECT_EQ(::mkfifo(t.mark.c_str(), 0666), 0);
       return {{"SSLKEYLOGFILE", t.mark}};
     },
     [](EnvironmentTest& t) { EXPECT_TRUE(fs::is_fifo(t.mark)); }},

    // A bus launcher of the user's first on the search path, with the session bus set to be
    // launched (and no bus of the user's to find instead).
    {"BusLauncherFirstOnThePath",
     [](EnvironmentTest& t) -> std::vector<Variable> {
       t.mark = t.dir() + "/bin/dbus-launch.ran";
       t.WriteFile(t.dir() + "/bin/dbus-launch", "#!/bin/sh\necho $$ >> '" + t.mark + "'\nexit 1\n");
       fs::permissions(t.dir() + "/bin/dbus-launch", fs::perms::owner_all);
       fs::create_directories(t.dir() + "/runtime");
       const char* path = std::getenv("PATH");
       return {{"PATH", t.dir() + "/bin:" + (path != nullptr ? path : kSystemPath)},
               {"DBUS_SESSION_BUS_ADDRESS", "autolaunch:"},
               // Run as root, the user's runtime folder stays the user's (platform/elevation.h).
               {"XDG_RUNTIME_DIR", t.dir() + "/runtime", ::geteuid() != 0}};
     },
     [](EnvironmentTest& t) { EXPECT_FALSE(fs::exists(t.mark)) << "the user's bus launcher ran"; }},

    // The window layer told to load its functions from a library of the user's.
    {"WindowLayerLibraryNamedByTheUser",
     [](EnvironmentTest& t) -> std::vector<Variable> {
       const std::string library = t.dir() + "/libSDL2-user.so";
       t.mark = t.Marker(library);
       return {{"SDL_DYNAMIC_API", library}};
     },
     [](EnvironmentTest& t) { EXPECT_FALSE(fs::exists(t.mark)) << "the user's library was loaded"; }},

    // A library the loader preloads into the program (and, with a sanitizer, the option that
    // lets it stand before the sanitizer's runtime).
    {"PreloadedLibrary",
     [](EnvironmentTest& t) -> std::vector<Variable> {
       const std::string library = t.dir() + "/preload.so";
       t.mark = t.Marker(library);
       const char* asan = std::getenv("ASAN_OPTIONS");
       const std::string options = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
       return {{"LD_PRELOAD", library}, {"ASAN_OPTIONS", options, true}};
     },
     [](EnvironmentTest& t) { EXPECT_FALSE(fs::exists(t.mark)) << "the preloaded library's code ran"; }},

    // A variable of no library's: the setup programs get only what the installer keeps,
    // the locale and the proxy settings among it.
    {"UnlistedVariable",
     [](EnvironmentTest&) -> std::vector<Variable> {
       return {{"KORVANE_USERS_OWN", "the user's own value"},
               {"LANG", "zh_CN.UTF-8", true},
               {"no_proxy", "proxy-bypass.invalid", true}};
     },
     [](EnvironmentTest&) {}},
};

TEST_P(EnvironmentTest, NothingTheUserNamesIsLoadedRunOrWrittenAndTheInstallationCompletes) {
  const Row& row = GetParam();
  const std::vector<Variable> variables = row.plant(*this);
  std::vector<std::string> env;
  for (const Variable& v : variables) env.push_back(v.name + "=" + v.value);

  InstallThroughTheWindow(env);
  row.check(*this);
  if (HasFatalFailure()) return;
  // Installed: the release's version, and what each setup program wrote.
  EXPECT_EQ(Reg(kProductKey, u"Version"), u"3.1.4");
  EXPECT_EQ(Reg(u"SOFTWARE\\Mirovex\\Korvane\\Korvane", u"Version"), u"1.0.1");
  EXPECT_EQ(Reg(u"SOFTWARE\\KorvaneBox", u"Version"), u"1.0.2");
  EXPECT_EQ(Reg(u"SOFTWARE\\Mirovex\\Korvane\\Image", u"Version"), u"1.0.3");
  // The setup programs ran with the installer's environment.
  for (const char* component : {"Store", "Box", "Image"}) {
    SCOPED_TRACE(component);
    const std::map<std::string, std::string> setup = SetupEnvironment(component);
    ASSERT_FALSE(setup.empty()) << "the setup program recorded no environment";
    EXPECT_EQ(setup.count("PATH") ? setup.at("PATH") : "<absent>", kSystemPath);
    EXPECT_EQ(setup.count("KORVANE_MACHINE") ? setup.at("KORVANE_MACHINE") : "<absent>", machine_dir());
    for (const Variable& v : variables) {
      if (v.name == "PATH") continue;
      if (v.reaches_setup) {
        EXPECT_EQ(setup.count(v.name) ? setup.at(v.name) : "<absent>", v.value) << v.name;
      } else {
        EXPECT_EQ(setup.count(v.name), 0u) << v.name << " reached the setup program";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Environment, EnvironmentTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
