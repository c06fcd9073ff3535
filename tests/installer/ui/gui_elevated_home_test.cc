// Run as root, the installer reads nothing the user names with root's rights. The real,
// stamped korvane_install runs as root under Xvfb for a user of the machine (the owner of the
// machine's user profile, played by another uid), started with the user's own HOME. Each row
// puts there, or names in a variable, what the window layer would read or connect to on its
// own: a compose file that includes a file only root may read or a FIFO, a display credential
// only root may read, a compositor's socket only root may reach. None of it is opened or
// connected to, the window shows and the installation completes, and the setup programs get
// root's own home, not the one given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/sysutil/registry.h"
#include "platform/internal/unique_fd.h"
#include "platform/registry.h"
#include "tests/installer/ui/elevated_installer.h"
#include "tests/support/other_user.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::internal::UniqueFd;
using std::chrono::seconds;

[[maybe_unused]] auto* const g_xvfb = ::testing::AddGlobalTestEnvironment(new korvane::testing::XvfbEnvironment);

constexpr char kMain[] = "korvane_install";

// Tells whether anyone opened a file (a failed open is no open).
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& path) : path_(path), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ok_ = fd_.valid() && ::inotify_add_watch(fd_.get(), path.c_str(), IN_OPEN) >= 0;
  }
  bool ok() const { return ok_; }
  bool Opened() {
    alignas(inotify_event) char buffer[4096];
    while (::read(fd_.get(), buffer, sizeof buffer) > 0) opened_ = true;
    return opened_;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  UniqueFd fd_;
  bool ok_ = false;
  bool opened_ = false;
};

class ElevatedHomeTest;

struct Row {
  const char* name;
  // Puts in place what the user names; gives the variables added to the user's environment.
  std::function<std::vector<std::string>(ElevatedHomeTest&)> plant;
  // What must hold once the installation has completed.
  std::function<void(ElevatedHomeTest&)> check;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class ElevatedHomeTest : public korvane::testing::ElevatedInstallerFixture, public ::testing::WithParamInterface<Row> {
 public:
  void SetUp() override {
    SetUpGui(std::string("elevated_home_") + GetParam().name);
    SkipUnlessRoot();
    if (IsSkipped()) return;
    PrepareMachine(korvane::testing::kOtherUser);
    ServeRelease();
    root_only_ = machine_dir() + "/root-only";
    fs::create_directories(root_only_);
    ASSERT_EQ(::chmod(root_only_.c_str(), 0700), 0);
  }

  // A file only root may read, in a folder only root may enter.
  std::string RootOnlyFile(const std::string& name) {
    const std::string path = root_only_ + "/" + name;
    WriteFile(path, "only root's\n");
    EXPECT_EQ(::chmod(path.c_str(), 0600), 0);
    return path;
  }

  // Starts watching a file for opens.
  void Watch(const std::string& path) {
    watches.push_back(std::make_unique<OpenWatch>(path));
    EXPECT_TRUE(watches.back()->ok()) << path;
  }

  // The rows plant in the user's home.
  using ElevatedInstallerFixture::home;
  using ElevatedInstallerFixture::SetupEnvironment;
  using ElevatedInstallerFixture::WriteUserFile;
  std::string root_only_;
  std::vector<std::unique_ptr<OpenWatch>> watches;
  UniqueFd listener;
};

const Row kRows[] = {
    // The X library's compose file in the user's home, including a file only root may read.
    {"ComposeFileIncludingARootOnlyFile",
     [](ElevatedHomeTest& t) -> std::vector<std::string> {
       const std::string secret = t.RootOnlyFile("secret");
       t.Watch(t.WriteUserFile(".XCompose", "include \"" + secret + "\"\n"));
       t.Watch(secret);
       return {};
     },
     nullptr},

    // The compose file including a FIFO of the user's: an open that waits for a writer for ever.
    {"ComposeFileIncludingAFifo",
     [](ElevatedHomeTest& t) -> std::vector<std::string> {
       const std::string fifo = t.home() + "/compose.fifo";
       EXPECT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
       EXPECT_EQ(::chown(fifo.c_str(), korvane::testing::kOtherUser, korvane::testing::kOtherUser), 0);
       t.Watch(t.WriteUserFile(".XCompose", "include \"" + fifo + "\"\n"));
       return {};
     },
     nullptr},

    // A display credential only root may read.
    {"DisplayCredentialOnlyRootMayRead",
     [](ElevatedHomeTest& t) -> std::vector<std::string> {
       const std::string credential = t.RootOnlyFile("Xauthority");
       t.Watch(credential);
       return {"XAUTHORITY=" + credential};
     },
     nullptr},

    // A credential of the user's own: read as the user, and what the installer and its setup
    // programs use is a private copy, not the user's file.
    {"DisplayCredentialOfTheUser",
     [](ElevatedHomeTest& t) -> std::vector<std::string> {
       return {"XAUTHORITY=" + t.WriteUserFile(".Xauthority", std::string("\x01\x00\x00\x04test", 8), 0600)};
     },
     [](ElevatedHomeTest& t) {
       for (const char* component : {"Store", "Box", "Image"}) {
         EXPECT_EQ(t.SetupEnvironment(component)["XAUTHORITY"].rfind("/proc/self/fd/", 0), 0u) << component;
       }
     }},

    // A compositor's socket, by its absolute path, that only root may reach, with the window
    // layer told to try Wayland before X.
    {"CompositorSocketOnlyRootMayReach",
     [](ElevatedHomeTest& t) -> std::vector<std::string> {
       const std::string path = t.root_only_ + "/wayland-0";
       t.listener = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
       EXPECT_EQ(::bind(t.listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
       EXPECT_EQ(::listen(t.listener.get(), 8), 0);
       return {"WAYLAND_DISPLAY=" + path, "SDL_VIDEODRIVER=wayland,x11"};
     },
     [](ElevatedHomeTest& t) {
       const int connection = ::accept4(t.listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
       if (connection >= 0) ::close(connection);
       EXPECT_LT(connection, 0) << "someone connected to the socket";
       EXPECT_EQ(errno, EAGAIN);
     }},
};

TEST_P(ElevatedHomeTest, NothingTheUserNamesIsReadAsRootAndTheInstallationCompletes) {
  if (IsSkipped()) return;
  const Row& row = GetParam();
  std::vector<std::string> env = UserEnvironment();
  for (std::string& v : row.plant(*this)) env.push_back(std::move(v));
  ASSERT_FALSE(HasFailure());

  InstallThroughTheWindow(env);
  for (auto& watch : watches) EXPECT_FALSE(watch->Opened()) << watch->path() << " was opened";
  if (row.check) row.check(*this);
  // The setup programs ran with root's own home and nothing of the user's folders.
  for (const char* component : {"Store", "Box", "Image"}) {
    SCOPED_TRACE(component);
    const std::map<std::string, std::string> setup = SetupEnvironment(component);
    ASSERT_FALSE(setup.empty()) << "the setup program recorded no environment";
    EXPECT_EQ(setup.count("HOME") ? setup.at("HOME") : "<absent>", RootsHome());
    for (const char* name : {"XDG_DATA_HOME", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"}) {
      EXPECT_EQ(setup.count(name), 0u) << name << " reached the setup program";
    }
    EXPECT_EQ(setup.count("KORVANE_MACHINE") ? setup.at("KORVANE_MACHINE") : "<absent>", machine_dir());
  }
}

INSTANTIATE_TEST_SUITE_P(ElevatedHome, ElevatedHomeTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
