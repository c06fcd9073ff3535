// What the elevated installer takes from the environment its user starts it with. Each row
// starts the real, stamped korvane_install under Xvfb with variables that a library reads on
// its own (OpenSSL's configuration and module folder, libcurl's TLS key log, the window
// layer's bus launcher and dynamic library, the loader's preload list), having put what they
// name in place, and clicks a whole installation through its window. Nothing the user named
// is loaded, run, created or written; the installation completes; and the setup programs get
// the installer's environment, not the user's. What a row plants leaves a mark when it is
// used: copies of a shared object whose constructor writes "<file>.loaded"
// (tests/support/load_marker.c), of one that writes "<file>.called" when a program calls the
// C library's functions it stands in for (tests/support/call_marker.c), a program that writes
// a file, files whose bytes are kept, a listening socket that keeps who connected. Some rows
// run the installer in a mount namespace of its own, with what the row mounts there: a
// configuration over the system's, or no /proc.
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/sysutil/registry.h"
#include "platform/environment_cut.h"
#include "platform/registry.h"
#include "tests/installer/ui/installer_gui.h"
#include "tests/support/collector.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/openssl_config.h"
#include "tests/support/planted_file.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

[[maybe_unused]] auto* const g_xvfb = ::testing::AddGlobalTestEnvironment(new korvane::testing::XvfbEnvironment);

constexpr char kMain[] = "korvane_install";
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
  using korvane::testing::MachineTest::machine_dir;
  // The user's own folder, where a row puts what its variables name.
  const std::string& dir() const { return dir_; }
  // What a row's plant leaves for its check: the file whose presence tells that the user's
  // code ran (or the name the row watches), and a file whose bytes must stay.
  std::string mark;
  std::optional<Kept> kept;
  // What the row mounts in the installer's own mount namespace, in order: a file or folder
  // bound over another ({source, target}), or, for a source "tmpfs", an empty file system.
  std::vector<std::pair<std::string, std::string>> mounts;
  korvane::testing::InstallerGui& gui() { return *gui_; }
  std::unique_ptr<korvane::testing::PlantedFile> socket;

  korvane::testing::UpdateService& service() { return service_; }
  // How many lines of the installer's log hold `text`.
  int LogLinesWith(const std::string& text) {
    int n = 0;
    std::istringstream log(InstallerLog());
    for (std::string line; std::getline(log, line);) n += line.find(text) != std::string::npos;
    return n;
  }

  // A copy of the marking shared object at `path`; where it writes once loaded.
  std::string Marker(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(KORVANE_LOAD_MARKER, path, fs::copy_options::overwrite_existing);
    return path + ".loaded";
  }

  // A copy of the calls' marking shared object at `path`; where it writes once a program
  // called a function through it.
  std::string CallMarker(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(KORVANE_CALL_MARKER, path, fs::copy_options::overwrite_existing);
    return path + ".called";
  }

  // Starts the installer with the variables; in a mount namespace of its own, with the row's
  // mounts made, when it has any (then the variables are set for the installer alone, not for
  // the programs that make the namespace). Skips the row when this machine gives no such
  // namespace.
  void LaunchInstaller(const std::vector<std::string>& env) override {
    if (mounts.empty()) {
      ASSERT_TRUE(gui_->Launch(korvane::testing::kStoreStamp, env));
      return;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "the installer runs in a mount namespace of its own here, which needs root";
    std::vector<std::string> command = {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                                        kMountAndRun, "sh"};
    for (const auto& [source, target] : mounts) {
      command.push_back(source);
      command.push_back(target);
    }
    command.push_back("--");
    std::vector<std::string> probe = command;
    probe.push_back("/bin/true");
    const korvane::testing::ProcessResult made = korvane::testing::RunProcess(probe);
    if (made.exit_code != 0) {
      GTEST_SKIP() << "this machine does not let the test make a mount namespace with the row's mounts; what the "
                      "attempt said:\n"
                   << made.err << made.out;
    }
    command.push_back("/usr/bin/env");
    command.insert(command.end(), env.begin(), env.end());
    ASSERT_TRUE(gui_->Launch(korvane::testing::kStoreStamp, {}, command));
  }

  std::u16string Reg(const std::u16string& key, const std::u16string& name) {
    return sysutil::ReadRegString(win::HKEY_LOCAL_MACHINE, key, name, u"<absent>");
  }

 private:
  // $1 $2 ... pairs of a source and a target, then "--" and the command: each source bound
  // over its target ("tmpfs": an empty file system mounted there), then the command run.
  static constexpr char kMountAndRun[] =
      "while [ \"$1\" != -- ]; do\n"
      "  if [ \"$1\" = tmpfs ]; then /bin/mount -t tmpfs -o size=16k tmpfs \"$2\" || exit 90\n"
      "  else /bin/mount --bind \"$1\" \"$2\" || exit 90; fi\n"
      "  shift 2\n"
      "done\n"
      "shift\n"
      "exec \"$@\"\n";

  std::string dir_;
};

// The directory of OpenSSL's own configuration (OPENSSLDIR), as `openssl version -d` says.
std::string OpenSslFolder() {
  const korvane::testing::ProcessResult said = korvane::testing::RunProcess({"/usr/bin/openssl", "version", "-d"});
  const std::size_t open = said.out.find('"');
  const std::size_t close = said.out.rfind('"');
  EXPECT_TRUE(said.exit_code == 0 && open != std::string::npos && close > open) << said.out << said.err;
  return open == std::string::npos || close <= open ? std::string() : said.out.substr(open + 1, close - open - 1);
}

// The sanitizer runtime this test runs with (the compiler's shared object), empty when none.
// The installer is built with the same one, which must come first among the libraries the
// loader maps, preloaded ones included: a preload list names it first.
std::string SanitizerRuntime() {
  std::string found;
  ::dl_iterate_phdr(
      [](struct dl_phdr_info* info, std::size_t, void* out) {
        const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (name.find("/libasan.so") == std::string::npos && name.find("/libtsan.so") == std::string::npos) return 0;
        *static_cast<std::string*>(out) = name;
        return 1;
      },
      &found);
  return found;
}

// The variable that preloads `libraries` (after the sanitizer runtime, in a build with one).
std::vector<Variable> Preloading(const std::string& libraries) {
  const std::string runtime = SanitizerRuntime();
  return {{"LD_PRELOAD", runtime.empty() ? libraries : runtime + ":" + libraries}};
}

// What a program wrote, without the sanitizer runtime's own lines ("==<pid>==...", which a
// runtime without /proc writes about what it cannot read).
std::string WithoutSanitizerLines(const std::string& text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(at, 2, "==") != 0) out += text.substr(at, end - at);
    at = end;
  }
  return out;
}

const Row kRows[] = {
    // OpenSSL's own configuration, in the folder compiled into it, naming a provider module by
    // its path (a folder any user may create on Windows): bound over the system's in the
    // installer's mount namespace.
    {"OpenSslFolderConfigurationLoadingAProvider",
     [](EnvironmentTest& t) -> std::vector<Variable> {
       const korvane::testing::PlantedProvider planted = korvane::testing::PlantOpenSslProvider(t.dir(), KORVANE_LOAD_MARKER);
       t.mark = planted.loaded;
       const std::string folder = OpenSslFolder();
       EXPECT_TRUE(fs::exists(folder + "/openssl.cnf")) << folder << "/openssl.cnf is missing: run scripts/install-deps";
       t.mounts = {{planted.config, folder + "/openssl.cnf"}};
       return {};
     },
     [](EnvironmentTest& t) { EXPECT_FALSE(fs::exists(t.mark)) << "the provider's code ran in the installer"; }},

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

    // A library the loader preloads into the program.
    {"PreloadedLibrary",
     [](EnvironmentTest& t) -> std::vector<Variable> {
       const std::string library = t.dir() + "/preload.so";
       t.mark = t.Marker(library);
       return Preloading(library);
     },
     [](EnvironmentTest& t) { EXPECT_FALSE(fs::exists(t.mark)) << "the preloaded library's code ran"; }},

    // A preloaded library that stands in for the C library's execve and strlen: bound before
    // the installer's first step, which would run it as the administrator by calling them.
    {"PreloadedLibraryStandingInForTheCLibrarysCalls",
     [](EnvironmentTest& t) -> std::vector<Variable> {
       t.mark = t.CallMarker(t.dir() + "/calls.so");
       return Preloading(t.dir() + "/calls.so");
     },
     [](EnvironmentTest& t) {
       EXPECT_FALSE(fs::exists(t.mark)) << "the installer called the preloaded library's "
                                        << korvane::testing::MachineTest::ReadFile(t.mark);
     }},

    // A SOCKS proxy at a socket that only root may reach (libcurl would connect to it and send
    // its greeting): WinHTTP takes no such proxy, so the downloads go direct, and the log
    // says so once, whatever the number of requests.
    {"SocksProxyAtASocketOnlyRootMayReach",
     [](EnvironmentTest& t) -> std::vector<Variable> {
       const std::string folder = t.dir() + "/root-only";
       fs::create_directories(folder);
       fs::permissions(folder, fs::perms::owner_all);
       t.socket = std::make_unique<korvane::testing::PlantedFile>(korvane::testing::Planted::kSocket,
                                                                  folder + "/x.sock", "");
       EXPECT_TRUE(t.socket->ok()) << t.socket->error();
       return {{"https_proxy", "socks5h://localhost" + folder + "/x.sock", true}};
     },
     [](EnvironmentTest& t) {
       EXPECT_EQ(t.socket->AcceptPending(), 0) << "the installer connected to the socket";
       EXPECT_EQ(t.LogLinesWith("curl download fail"), 0);
       EXPECT_EQ(t.LogLinesWith("proxy settings not taken: https_proxy is a socks5h:// proxy"), 1);
     }},

    // An HTTP proxy at a host and port is still taken: the downloads tunnel through it (the
    // update service's plain port).
    {"HttpProxyAtAHostAndPort",
     [](EnvironmentTest& t) -> std::vector<Variable> {
       return {{"https_proxy", "http://127.0.0.1:" + std::to_string(t.service().http_port()), true}};
     },
     [](EnvironmentTest& t) {
       int tunnels = 0;
       for (const json& request : t.service().Requests()) tunnels += request.value("method", "") == "CONNECT";
       EXPECT_GE(tunnels, 3) << "the three downloads did not go through the proxy";
       EXPECT_EQ(t.LogLinesWith("curl download fail"), 0);
       EXPECT_EQ(t.LogLinesWith("proxy settings not taken"), 0);
     }},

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
  if (IsSkipped()) return;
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

// Without /proc the installer cannot start its own image again (platform/environment_cut.h):
// each row starts it in a mount namespace where an empty file system covers /proc, with the
// row's variables, and its check says how the start went.
class StartWithoutProcTest : public EnvironmentTest {};

const Row kStartsWithoutProc[] = {
    // Libraries the loader preloaded: one whose constructor marks, one that stands in for the
    // C library's execve and strlen. The loader has mapped and bound them, and nothing in
    // place undoes that: the installer refuses before any of their code runs.
    {"PreloadedLibrariesRefuseTheStart",
     [](EnvironmentTest& t) -> std::vector<Variable> {
       t.mark = t.Marker(t.dir() + "/preload.so");
       t.CallMarker(t.dir() + "/calls.so");
       return Preloading(t.dir() + "/preload.so:" + t.dir() + "/calls.so");
     },
     [](EnvironmentTest& t) {
       EXPECT_EQ(t.gui().WaitExit(), platform::kExitLoaderVariablesWithoutProc);
       EXPECT_EQ(WithoutSanitizerLines(t.ReadFile(t.machine_dir() + "/installer.out")),
                 platform::kLoaderVariablesWithoutProcMessage);
       EXPECT_FALSE(fs::exists(t.mark)) << "the preloaded library's constructor ran";
       EXPECT_FALSE(fs::exists(t.dir() + "/calls.so.called"))
           << "the installer called the preloaded library's " << t.ReadFile(t.dir() + "/calls.so.called");
       EXPECT_FALSE(fs::exists(t.HostPath(std::u16string(kUserTemp) + u"\\Korvane"))) << "the installer began its work";
     }},

    // No variable of the loader: the cut is made in place and the installer starts, loading
    // nothing of what the cut dropped (the window layer's library named by the user).
    {"WithoutLoaderVariablesTheCutIsMadeInPlace",
     [](EnvironmentTest& t) -> std::vector<Variable> {
       t.mark = t.Marker(t.dir() + "/libSDL2-user.so");
       return {{"SDL_DYNAMIC_API", t.dir() + "/libSDL2-user.so"}};
     },
     [](EnvironmentTest& t) {
       EXPECT_FALSE(t.gui().WaitShown(kMain, "install_start_card").is_null()) << "the installer did not start";
       EXPECT_FALSE(fs::exists(t.mark)) << "the user's library was loaded";
     }},
};

TEST_P(StartWithoutProcTest, LoaderVariablesRefuseTheStartAndOthersAreCut) {
  const Row& row = GetParam();
  std::vector<std::string> env;
  for (const Variable& v : row.plant(*this)) env.push_back(v.name + "=" + v.value);
  mounts.emplace_back("tmpfs", "/proc");
  LaunchInstaller(env);
  if (IsSkipped() || HasFatalFailure()) return;
  row.check(*this);
}

INSTANTIATE_TEST_SUITE_P(Environment, StartWithoutProcTest, ::testing::ValuesIn(kStartsWithoutProc),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
