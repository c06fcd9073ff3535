// The machine folder of the installer running as root, when its user made it or may change
// it. Each row lays out, in the test's own folder, a machine folder that a user of the machine
// made, or one that they could change or reach (another user's folder on the way, a folder
// above it open to everyone without the sticky bit, a link of theirs), describes a working
// machine there (the update service with a release whose setup programs leave a mark), and
// starts the real, stamped korvane_install as root with it. It ends at once with its own exit
// status and one line naming the folder and why, before anything of the machine is read or
// written: no mutex file, no log, no registry, no setup program run. Should it start instead,
// the test clicks it through the installation, to show what the user's folder gets to run as
// root. Playing another user takes root (chown), and the rule is for root alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/boot.h"
#include "tests/installer/ui/installer_gui.h"
#include "tests/support/collector.h"
#include "tests/support/other_user.h"
#include "tests/support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::kOtherUser;
using nlohmann::json;
using std::chrono::seconds;

[[maybe_unused]] auto* const g_xvfb = ::testing::AddGlobalTestEnvironment(new korvane::testing::XvfbEnvironment);

constexpr char kMain[] = "korvane_install";

// What a row laid out: how the installer is started, the machine folder the user prepared
// (its path without links; empty when none was made), and the refusal it must end with.
struct Layout {
  std::vector<std::string> env;
  std::string machine;
  std::string refused;     // the folder or link the line names
  std::string why;
  std::string never_made;  // a folder that must not come to exist; empty for none
};

class MachineFolderTest;

struct Row {
  const char* name;
  std::function<Layout(MachineFolderTest&)> lay_out;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Every path below `folder` (relative), links not followed.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    out.insert(fs::relative(it->path(), folder).string());
  }
  return out;
}

class MachineFolderTest : public korvane::testing::InstallerGuiFixture, public ::testing::WithParamInterface<Row> {
 public:
  void SetUp() override {
    if (::geteuid() != 0) {
      skipped_ = true;
      GTEST_SKIP() << "the rule is for the installer running as root, and playing another user of the machine "
                      "takes root (chown)";
    }
    SetUpGui(std::string("machine_folder_") + GetParam().name);
    ServeRelease();
    way_ = machine_dir() + "/way";
    fs::create_directories(way_);
    ::chmod(way_.c_str(), 0755);
  }
  void TearDown() override {
    if (!skipped_) InstallerGuiFixture::TearDown();
  }

  std::string Way(const std::string& relative) const { return way_ + "/" + relative; }
  void Folder(const std::string& relative, mode_t mode, uid_t owner = 0) {
    EXPECT_EQ(korvane::testing::FolderOf(Way(relative), mode, owner), "");
  }
  void Link(const std::string& relative, const std::string& target, uid_t owner) {
    EXPECT_EQ(korvane::testing::LinkOf(Way(relative), target, owner), "");
  }
  // Gives the folder and everything below it to `owner`, as if they had made it.
  void GiveTree(const std::string& relative, uid_t owner) {
    const std::string top = Way(relative);
    EXPECT_EQ(::lchown(top.c_str(), owner, owner), 0) << top;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      EXPECT_EQ(::lchown(entry.path().c_str(), owner, owner), 0) << entry.path();
    }
  }
  // A working machine at `relative`: the update service serving the release, the window's
  // trace, and the user's temporary folder. Its host path.
  std::string MachineAt(const std::string& relative) {
    const std::string machine = Way(relative);
    json description = BaseMachine();
    description["hosts"].update(korvane::testing::Collector::RefusingHosts());
    WriteFile(machine + "/machine.json", description.dump());
    fs::create_directories(machine + "/drives/C/Users/korvane/AppData/Local/Temp");
    return machine;
  }

  // Started with the layout. When it opens its window instead of ending, it is clicked
  // through the installation (its trace is in the row's machine folder). The exit status.
  std::optional<int> Start(const Layout& layout) {
    if (!layout.machine.empty()) gui_ = std::make_unique<korvane::testing::InstallerGui>(layout.machine, screen_);
    if (!gui_->Launch(korvane::testing::kStoreStamp, layout.env)) return std::nullopt;
    const bool opened = gui_->child().WaitFor([&] { return gui_->Last(kMain).has_value(); }, seconds(30));
    if (opened) {
      ADD_FAILURE() << "the installer started on a machine folder that a user made or may change";
      AcceptAndInstall();
      WaitCompleted(seconds(60));
    }
    std::optional<int> status = gui_->WaitExit(opened ? seconds(1) : seconds(30));
    if (!status) gui_->child().Terminate(std::chrono::seconds(5));
    return status;
  }

 private:
  bool skipped_ = false;
  std::string way_;
};

// KORVANE_MACHINE naming the folder, and the default machine folder's variables not set.
std::vector<std::string> Named(const std::string& machine) { return {"KORVANE_MACHINE=" + machine}; }
std::vector<std::string> DefaultIn(const std::string& home) {
  return {"KORVANE_MACHINE=", "XDG_DATA_HOME=", "HOME=" + home};
}

const Row kRows[] = {
    {"MachineFolderAnotherUserOwns",
     [](MachineFolderTest& t) {
       const std::string m = t.MachineAt("m");
       t.GiveTree("m", kOtherUser);
       return Layout{Named(m), m, m, "is owned by uid 65534, not root", ""};
     }},
    {"RootsMachineFolderInsideAFolderAnotherUserOwns",
     [](MachineFolderTest& t) {
       t.Folder("u", 0755);
       const std::string m = t.MachineAt("u/m");
       t.Folder("u", 0755, kOtherUser);
       return Layout{Named(m), m, t.Way("u"), "is owned by uid 65534, not root", ""};
     }},
    {"MachineFolderItsGroupMayWrite",
     [](MachineFolderTest& t) {
       const std::string m = t.MachineAt("m");
       t.Folder("m", 0775);
       return Layout{Named(m), m, m, "may be written by its group or others (mode 0775)", ""};
     }},
    {"MachineFolderOthersMayWrite",
     [](MachineFolderTest& t) {
       const std::string m = t.MachineAt("m");
       t.Folder("m", 0757);
       return Layout{Named(m), m, m, "may be written by its group or others (mode 0757)", ""};
     }},
    {"FolderAboveOthersMayWriteWithoutStickyBit",
     [](MachineFolderTest& t) {
       const std::string m = t.MachineAt("w/m");
       t.Folder("w", 0777);
       return Layout{Named(m), m, t.Way("w"),
                     "may be written by its group or others and is not sticky (mode 0777)", ""};
     }},
    // A link to a machine folder that would pass, held by a user's folder: they may point it
    // anywhere at any moment.
    {"LinkOnTheWayHeldByAUsersFolder",
     [](MachineFolderTest& t) {
       const std::string m = t.MachineAt("real");
       t.Folder("u", 0755, kOtherUser);
       t.Link("u/l", m, kOtherUser);
       return Layout{Named(t.Way("u/l")), m, t.Way("u"), "is owned by uid 65534, not root", ""};
     }},
    // The same link in a folder open to everyone but sticky, as /tmp is: the link is theirs.
    {"LinkAnotherUserOwnsInAStickyFolder",
     [](MachineFolderTest& t) {
       const std::string m = t.MachineAt("real");
       t.Folder("tmp", 01777);
       t.Link("tmp/l", m, kOtherUser);
       return Layout{Named(t.Way("tmp/l")), m, t.Way("tmp/l"), "is a link owned by uid 65534, not root",
                     ""};
     }},
    // The description of a folder the user made is not even read: it would stop the program
    // with its own status.
    {"DescriptionInAFolderAnotherUserOwnsIsNotRead",
     [](MachineFolderTest& t) {
       const std::string m = t.MachineAt("m");
       t.WriteFile(m + "/machine.json", "{");
       t.GiveTree("m", kOtherUser);
       return Layout{Named(m), m, m, "is owned by uid 65534, not root", ""};
     }},
    // The default machine folder, ${HOME}/.local/share/korvane/machine, in a user's home.
    {"DefaultFolderInAUsersHome",
     [](MachineFolderTest& t) {
       const std::string m = t.MachineAt("home/.local/share/korvane/machine");
       t.GiveTree("home", kOtherUser);
       return Layout{DefaultIn(t.Way("home")), m, t.Way("home"), "is owned by uid 65534, not root", ""};
     }},
    // ... and on first use, when it is still to be made: nothing is made there.
    {"DefaultFolderOnFirstUseInAUsersHome",
     [](MachineFolderTest& t) {
       t.Folder("home", 0755, kOtherUser);
       return Layout{DefaultIn(t.Way("home")), "", t.Way("home"), "is owned by uid 65534, not root",
                     t.Way("home/.local")};
     }},
};

TEST_P(MachineFolderTest, EndsBeforeAnythingOfTheMachineIsReadOrWritten) {
  const Layout layout = GetParam().lay_out(*this);
  ASSERT_FALSE(HasFailure());
  const std::set<std::string> before = layout.machine.empty() ? std::set<std::string>() : Entries(layout.machine);

  EXPECT_EQ(Start(layout), boot::kExitMachineNotAdministrators);

  const std::string out = (layout.machine.empty() ? machine_dir() : layout.machine) + "/installer.out";
  EXPECT_EQ(ReadFile(out),
            "korvane_install: running as root, the machine folder must be root's and writable by no one else, but " +
                layout.refused + " " + layout.why + "; the installer does not start\n");
  if (!layout.machine.empty()) {
    const std::string& m = layout.machine;
    EXPECT_FALSE(fs::exists(m + "/setup.log")) << "a setup program of the user's machine ran as root";
    EXPECT_FALSE(fs::exists(m + "/objects")) << "the machine's mutex was made";
    EXPECT_FALSE(fs::exists(m + "/drives/C/Users/korvane/AppData/Local/Temp/Korvane")) << "the log was written";
    EXPECT_FALSE(fs::exists(m + "/registry.db"));
    // Nothing else either: only what the test's launch put there (the stamped copy, the
    // output file).
    std::set<std::string> after = Entries(m);
    for (const char* launched : {"bin", "bin/korvane_install", "installer.out"}) {
      if (before.count(launched) == 0) after.erase(launched);
    }
    EXPECT_EQ(after, before);
  }
  if (!layout.never_made.empty()) {
    EXPECT_FALSE(fs::exists(layout.never_made)) << "made in the user's home";
  }
}

INSTANTIATE_TEST_SUITE_P(MachineFolder, MachineFolderTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
