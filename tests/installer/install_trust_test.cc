// The elevated installation against the other users of the machine and the user's own
// unelevated programs: the data folder and its Component folder must be the installer's own,
// only archive bytes whose digest was checked are extracted, and what is read from the work
// folder must be a regular file, so that the installation always ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "installer/global_config.h"
#include "installer/install.h"
#include "installer/seven_zip_dll.h"
#include "installer/sysutil/md5.h"
#include "platform/text.h"
#include "tests/installer/install_flow_fixture.h"
#include "tests/installer/rewrite_after_read.h"
#include "tests/support/ends_within.h"
#include "tests/support/entry_adder.h"
#include "tests/support/growing_file.h"
#include "tests/support/other_user.h"
#include "tests/support/planted_file.h"
#include "tests/support/process_runner.h"
#include "tests/support/rightless_disk.h"
#include "tests/support/rows_left_out.h"
#include "tests/support/seven_zip_archives.h"
#include "tests/support/small_disk.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using korvane::testing::kDataDir;
using korvane::testing::kExtractFileFail;
using korvane::testing::kProductKey;
using korvane::testing::kWorkDir;
using korvane::testing::RecordingNotify;

using korvane::testing::kOtherUser;
using korvane::testing::Occurrences;
const json kComplete = {{"state", "complete"}};

class InstallTrustTest : public korvane::testing::InstallFlowTest {
 protected:
  // One more installation, on a thread of its own: a fault that would make it endless fails
  // the test instead of hanging it. An installation that never ended still holds the
  // process's installer state, so nothing more can be run in it: the process ends at once.
  std::vector<json> InstallWithin(std::shared_ptr<RecordingNotify> notify = std::make_shared<RecordingNotify>()) {
    GlobalConfig::Instance().error_code = 0;
    korvane::testing::EndsWithinOrExit(
        [notify] {
          Install install(*notify);
          install.InstallMain();
        },
        std::chrono::seconds(60), "the installation never ended");
    return notify->messages();
  }

  std::string Host(const std::u16string& windows_path) { return HostPath(windows_path); }
  std::string Data(const std::string& below) { return HostPath(kDataDir) + below; }
  // The data folder and its Component: real folders of the installer's user, mode 0755.
  void ExpectAdminOnlyFolders() {
    for (const std::string& folder : {Data(""), Data("/Component")}) {
      struct stat st {};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
      EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
      EXPECT_EQ(st.st_mode & 07777, 0755u) << folder;
      EXPECT_EQ(st.st_uid, ::geteuid()) << folder;
    }
  }
  std::string Work(const std::string& below) { return HostPath(kWorkDir) + below; }

  // A component whose Setup.exe logs its name and then runs `then` (shell commands).
  json ComponentThatThenRuns(const std::string& name, int type, const std::string& then) {
    const std::string src = machine_dir() + "/src/" + name + "-then";
    fs::remove_all(src);
    WriteFile(src + "/bin/payload.txt", "payload of " + name);
    WriteFile(src + "/Setup.exe", "#!/bin/sh\necho " + name + ": >> \"$SETUP_LOG\"\n" + then + "\n");
    fs::permissions(src + "/Setup.exe", fs::perms::owner_all);
    const std::string archive = files_dir_ + "/" + name + ".7z";
    fs::remove(archive);
    EXPECT_TRUE(korvane::testing::Make7zWith7zz(src, archive));
    return ArchiveEntry(name, type, archive);
  }

  // Whether the log has `line` (after its time and scope) right before "extract file fail".
  bool LoggedBeforeTheFailure(const std::string& line) {
    std::istringstream log(Log());
    std::string previous, current;
    while (std::getline(log, current)) {
      if (previous.ends_with("Install::InstallComps: " + line) &&
          current.ends_with("Install::InstallComps: extract file fail")) {
        return true;
      }
      previous = current;
    }
    return false;
  }
};

// A data folder that another user made first, or a Component folder they made or may
// change, is refused before anything in it is removed, extracted or run: their Setup.exe
// never runs, and the run fails with the extraction error after a log line that says why.
struct Spoiled {
  const char* name;
  std::function<int()> spoil;  // 0, or the errno of a change the test may not make
  std::string line;            // logged before "extract file fail"
};

class DataFolderTest : public InstallTrustTest {
 protected:
  // What an earlier run left in Component, with a Setup.exe of another hand in it, every
  // folder on the way 0755; then the row's change, and no setup log yet. False, with the row
  // left out, when the test may not make that change here.
  bool LeaveAnEarlierRunSpoiledBy(const Spoiled& row) {
    WriteFile(Data("/Component/Store/stale.txt"), "stale");
    WriteFile(Data("/Component/Store/Setup.exe"), "#!/bin/sh\necho Theirs: >> \"$SETUP_LOG\"\n");
    fs::permissions(Data("/Component/Store/Setup.exe"), fs::perms::owner_all);
    for (const std::string& folder : {Data(""), Data("/Component"), Data("/Component/Store")}) {
      fs::permissions(folder, fs::perms(0755));
    }
    if (const int err = row.spoil(); err != 0) {
      left_out_.Add(row.name, std::strerror(err));
      return false;
    }
    fs::remove(machine_dir() + "/setup.log");
    return true;
  }
  void ExpectRefused(const std::vector<Spoiled>& rows) {
    Serve(json::array({MakeComponent({"Store", 1})}));
    for (const Spoiled& row : rows) {
      SCOPED_TRACE(row.name);
      // What an earlier run left, then another user's hand in it: a Setup.exe of theirs.
      fs::remove_all(Data(""));
      if (!LeaveAnEarlierRunSpoiledBy(row)) continue;
      const auto before = korvane::testing::SnapshotTree(Data(""));

      const std::vector<json> messages = InstallWithin();
      EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 3);
      EXPECT_EQ(messages.back(), kExtractFileFail);
      EXPECT_TRUE(SetupLog().empty());
      EXPECT_EQ(korvane::testing::TreeDifferences(before, korvane::testing::SnapshotTree(Data(""))),
                std::vector<std::string>{});
      EXPECT_FALSE(KeyExists(kProductKey));
      EXPECT_TRUE(LoggedBeforeTheFailure(row.line)) << Log();
    }
    left_out_.SkipIfAny(kGivingAwayNeedsRoot);
  }

  // The rows whose change this account may not make (giving a file to another user).
  korvane::testing::RowsLeftOut left_out_;
  static constexpr char kGivingAwayNeedsRoot[] = "giving a file to another user needs root";
};

int Chmod(const std::string& path, mode_t mode) { return ::chmod(path.c_str(), mode) == 0 ? 0 : errno; }
int GiveAway(const std::string& path) {
  return ::chown(path.c_str(), kOtherUser, static_cast<gid_t>(-1)) == 0 ? 0 : errno;
}

// A data folder of ours that others may write (as earlier versions left it), or a Component
// folder of ours open to others, is closed again: what else lies in the data folder stays,
// Component is set aside whatever stands there and made afresh, and only the genuine
// Setup.exe runs. Nothing outside changes, whatever links another user put in Component or
// at its name.
class ClosedAgainTest : public DataFolderTest {
 protected:
  void ExpectClosedAgain(const std::vector<Spoiled>& rows) {
    Serve(json::array({MakeComponent({"Store", 1})}));
    const std::string outside = Host(u"C:\\Windows\\System32");
    for (const Spoiled& row : rows) {
      SCOPED_TRACE(row.name);
      // An earlier version's data folder with another hand in Component, and a folder that
      // is not the installer's.
      fs::remove_all(Data(""));
      fs::remove_all(outside);
      WriteFile(outside + "/Store/Setup.exe", "#!/bin/sh\necho System: >> \"$SETUP_LOG\"\n");
      fs::permissions(outside + "/Store/Setup.exe", fs::perms::owner_all);
      WriteFile(outside + "/config.sys", "the system's");
      WriteFile(Data("/Other/keep.txt"), "not the installer's");
      if (!LeaveAnEarlierRunSpoiledBy(row)) continue;
      const auto outside_before = korvane::testing::SnapshotTree(outside);

      const std::vector<json> messages = InstallWithin();
      EXPECT_EQ(messages.back(), kComplete);
      EXPECT_EQ(SetupLog(), std::vector<std::string>{"Store:"});
      ExpectAdminOnlyFolders();
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(Data(""))) names.push_back(entry.path().filename().string());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"Component", "Other"}));
      names.clear();
      for (const auto& entry : fs::directory_iterator(Data("/Component"))) {
        names.push_back(entry.path().filename().string());
      }
      EXPECT_EQ(names, std::vector<std::string>{"Store"}) << "what another hand put in Component stayed";
      EXPECT_EQ(ReadFile(Data("/Other/keep.txt")), "not the installer's");
      EXPECT_FALSE(fs::exists(Data("/Component/Store/stale.txt")));
      EXPECT_EQ(ReadFile(Data("/Component/Store/bin/payload.txt")), "payload of Store");
      EXPECT_EQ(korvane::testing::TreeDifferences(outside_before, korvane::testing::SnapshotTree(outside)),
                std::vector<std::string>{});
      EXPECT_NE(Log().find("Install::InstallComps: folder closed again, " + row.line), std::string::npos) << Log();
    }
    left_out_.SkipIfAny(kGivingAwayNeedsRoot);
  }
};

int GiveLinkAway(const std::string& path) {
  return ::lchown(path.c_str(), kOtherUser, static_cast<gid_t>(-1)) == 0 ? 0 : errno;
}

TEST_F(ClosedAgainTest, DataFolderOrComponentOthersMayWriteIsClosedAgainAndOnlyTheGenuineSetupRuns) {
  ExpectClosedAgain({
      {"data folder others may write", [&] { return Chmod(Data(""), 0777); },
       "C:\\KorvaneData: others could write to it; Component set aside"},
      {"data folder its group may write", [&] { return Chmod(Data(""), 0775); },
       "C:\\KorvaneData: others could write to it; Component set aside"},
      {"data folder and Component others may write",
       [&] { return Chmod(Data(""), 0777) + Chmod(Data("/Component"), 0777); },
       "C:\\KorvaneData: others could write to it; Component set aside"},
      {"Component others may write", [&] { return Chmod(Data("/Component"), 0757); },
       "C:\\KorvaneData\\Component: others could write to it; Component set aside"},
      {"data folder open, Component a link to a folder outside",
       [&] {
         fs::remove_all(Data("/Component"));
         fs::create_directory_symlink(Host(u"C:\\Windows\\System32"), Data("/Component"));
         return Chmod(Data(""), 0777);
       },
       "C:\\KorvaneData: others could write to it; Component set aside"},
      {"data folder open, Component a file",
       [&] {
         fs::remove_all(Data("/Component"));
         WriteFile(Data("/Component"), "a file");
         return Chmod(Data(""), 0777);
       },
       "C:\\KorvaneData: others could write to it; Component set aside"},
  });
}

TEST_F(ClosedAgainTest, OpenDataFolderWithAnotherUsersLinksInComponentIsClosedAgainAndNothingOutsideChanges) {
  const std::string outside = Host(u"C:\\Windows\\System32");
  ExpectClosedAgain({
      {"another user's link and folder inside Component",
       [&] {
         fs::create_directory_symlink(outside, Data("/Component/System32"));
         fs::create_directory(Data("/Component/Theirs"));
         WriteFile(Data("/Component/Theirs/Setup.exe"), "theirs");
         if (const int err = GiveLinkAway(Data("/Component/System32")); err != 0) return err;
         if (const int err = GiveAway(Data("/Component/Theirs/Setup.exe")); err != 0) return err;
         if (const int err = GiveAway(Data("/Component/Theirs")); err != 0) return err;
         return Chmod(Data(""), 0777) + Chmod(Data("/Component"), 0777);
       },
       "C:\\KorvaneData: others could write to it; Component set aside"},
      {"Component itself another user's link to a folder outside",
       [&] {
         fs::remove_all(Data("/Component"));
         fs::create_directory_symlink(outside, Data("/Component"));
         if (const int err = GiveLinkAway(Data("/Component")); err != 0) return err;
         return Chmod(Data(""), 0777);
       },
       "C:\\KorvaneData: others could write to it; Component set aside"},
  });
}

// Another user filled the Component they made in an earlier data folder open to all with
// more than one removal takes, holds it open, and keeps adding to it from a few processes
// throughout the installation. The installation completes within the test's bound: what was
// set aside is removed within its own bound, what is left stays set aside, unused, and only
// the genuine Setup.exe runs. Once they stop, later runs remove what is left.
TEST_F(ClosedAgainTest, AnotherUserAddingThroughAKeptComponentCannotHoldTheInstallation) {
  Serve(json::array({MakeComponent({"Store", 1})}));
  WriteFile(Data("/Other/keep.txt"), "not the installer's");
  WriteFile(Data("/Component/Store/Setup.exe"), "#!/bin/sh\necho Theirs: >> \"$SETUP_LOG\"\n");
  fs::permissions(Data("/Component/Store/Setup.exe"), fs::perms(0755));
  for (const std::string& path : {Data("/Component/Store/Setup.exe"), Data("/Component/Store"), Data("/Component")}) {
    if (const int err = GiveAway(path); err != 0) {
      GTEST_SKIP() << "the test may not give a folder to another user (" << std::strerror(err)
                   << "); run the tests as root to check it";
    }
  }
  ASSERT_EQ(Chmod(Data(""), 0777), 0);
  // Opened while they could, and kept.
  const int kept = ::open(Data("/Component").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(kept, 0) << std::strerror(errno);
  korvane::testing::Prefill(kept, korvane::testing::kMoreThanOneRemovalTakes);
  // A pace that keeps what is left for later runs small.
  korvane::testing::EntryAdder adder(kept, kOtherUser, 3, std::chrono::milliseconds(5));
  ::close(kept);
  if (!adder.ok()) GTEST_SKIP() << adder.error();
  ASSERT_TRUE(adder.Adding(std::chrono::seconds(20))) << adder.error();

  std::vector<json> messages = InstallWithin();
  EXPECT_EQ(messages.back(), kComplete);
  EXPECT_EQ(SetupLog(), std::vector<std::string>{"Store:"});
  ExpectAdminOnlyFolders();
  EXPECT_EQ(ReadFile(Data("/Component/Store/bin/payload.txt")), "payload of Store");
  EXPECT_EQ(ReadFile(Data("/Other/keep.txt")), "not the installer's");
  EXPECT_NE(Log().find("Install::InstallComps: folder closed again, C:\\KorvaneData: others could write to it; "
                       "Component set aside"),
            std::string::npos)
      << Log();
  auto set_aside = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Data(""))) {
      const std::string name = entry.path().filename().string();
      if (name != "Component" && name != "Other") names.push_back(name);
    }
    return names;
  };
  std::size_t prefilled_left = 0;
  for (const std::string& name : set_aside()) {
    EXPECT_TRUE(name.starts_with("Component.aside-")) << name;
    prefilled_left += korvane::testing::PrefilledIn(Data("/" + name + "/Component"));
  }
  EXPECT_GT(prefilled_left, 0u) << "the removal took everything they put there: it has no bound";

  adder.Stop();
  for (int run = 0; run < 10 && !set_aside().empty(); ++run) {
    fs::remove(machine_dir() + "/setup.log");
    messages = InstallWithin();
    EXPECT_EQ(messages.back(), kComplete);
    EXPECT_EQ(SetupLog(), std::vector<std::string>{"Store:"});
  }
  EXPECT_EQ(set_aside(), std::vector<std::string>{}) << "later runs left what was set aside";
  ExpectAdminOnlyFolders();
}

// The data folder on a volume that keeps no rights (FAT, exFAT): every folder there is open
// to everyone, and a change of its rights is taken without being made. The folder is refused
// as it is, and nothing in it is set aside, removed, extracted or run.
TEST_F(DataFolderTest, DataFolderOnAVolumeWithoutRightsIsRefusedAndLeftAsItIs) {
  const std::string disk = korvane::testing::RightlessDiskFolder();
  if (disk.empty()) return korvane::testing::RerunOnRightlessDisk();
  Describe({{"drives", {{"D", {{"path", disk}}}}}});
  GlobalConfig::Instance().data_dir = std::u16string(u"D:\\KorvaneData");
  const std::string data = disk + "/KorvaneData";
  WriteFile(data + "/Component/Store/stale.txt", "stale");
  WriteFile(data + "/Component/Store/Setup.exe", "#!/bin/sh\necho Theirs: >> \"$SETUP_LOG\"\n");
  WriteFile(data + "/Other/keep.txt", "not the installer's");
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  ASSERT_EQ(st.st_mode & 0777, 0777u) << "the volume keeps rights after all";
  Serve(json::array({MakeComponent({"Store", 1})}));
  const auto before = korvane::testing::SnapshotTree(data);

  const std::vector<json> messages = InstallWithin();
  EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 3);
  EXPECT_EQ(messages.back(), kExtractFileFail);
  EXPECT_TRUE(SetupLog().empty());
  EXPECT_EQ(korvane::testing::TreeDifferences(before, korvane::testing::SnapshotTree(data)), std::vector<std::string>{});
  EXPECT_FALSE(KeyExists(kProductKey));
  EXPECT_TRUE(LoggedBeforeTheFailure("folder refused, D:\\KorvaneData: others may write to it")) << Log();
}

TEST_F(DataFolderTest, DataFolderOrComponentAnotherUserOwnsIsRefusedAndNothingInItRuns) {
  ExpectRefused({
      {"data folder another user owns", [&] { return GiveAway(Data("")); },
       "folder refused, C:\\KorvaneData: another user owns it"},
      {"Component another user owns", [&] { return GiveAway(Data("/Component")); },
       "folder refused, C:\\KorvaneData\\Component: another user owns it"},
  });
}

// The installer makes the data folder and Component writable by administrators only, however
// its umask is set, and takes a data folder of an earlier run as its own.
TEST_F(InstallTrustTest, DataFolderIsMadeAdminOnlyAndAnEarlierRunsIsAccepted) {
  struct Row {
    const char* name;
    mode_t umask;
    bool earlier_run;
  };
  const Row rows[] = {
      {"made under the usual umask", 022, false},
      {"made under a umask that keeps nothing back", 0, false},
      {"made under a umask that lets nobody else read", 077, false},
      {"left by an earlier run, with its component folder", 022, true},
  };
  Serve(json::array({MakeComponent({"Store", 1})}));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(Data(""));
    if (row.earlier_run) {
      WriteFile(Data("/Component/Store/stale.txt"), "stale");
      for (const std::string& folder : {Data(""), Data("/Component"), Data("/Component/Store")}) {
        fs::permissions(folder, fs::perms(0755));
      }
    }
    const mode_t old = ::umask(row.umask);
    const std::vector<json> messages = InstallWithin();
    ::umask(old);
    EXPECT_EQ(messages.back(), kComplete);
    ExpectAdminOnlyFolders();
    EXPECT_FALSE(fs::exists(Data("/Component/Store/stale.txt")));
    EXPECT_EQ(ReadFile(Data("/Component/Store/bin/payload.txt")), "payload of Store");
  }
}

// The user's own program rewrites the next archive in place (same file, no rename) the moment
// the extraction step has read it through once, right after its digest was computed, and
// before anything of it is unpacked. Only the bytes that were checked are extracted and run:
// the installation completes with the archive the service listed.
TEST_F(InstallTrustTest, ArchiveRewrittenInPlaceRightAfterItsDigestIsNeverExtracted) {
  const std::string evil_src = machine_dir() + "/src/evil";
  WriteFile(evil_src + "/bin/payload.txt", "evil payload");
  WriteFile(evil_src + "/Setup.exe", "#!/bin/sh\necho Evil: >> \"$SETUP_LOG\"\n");
  fs::permissions(evil_src + "/Setup.exe", fs::perms::owner_all);
  const std::string evil = machine_dir() + "/evil.7z";
  ASSERT_TRUE(korvane::testing::Make7zWith7zz(evil_src, evil));

  Serve(json::array({MakeComponent({"Store", 1}), MakeComponent({"Box", 2})}));
  // Box is taken from the work folder: the file the watch below is set on.
  const std::string box = Work("/Box.7z");
  WriteFile(box, ReadFile(files_dir_ + "/Box.7z"));
  const std::string setup_log = machine_dir() + "/setup.log";
  korvane::testing::RewriteAfterRead rewriter(box, ReadFile(evil), [setup_log] {
    // From the extraction step on: Store's setup program has run.
    std::ifstream in(setup_log);
    return std::string(std::istreambuf_iterator<char>(in), {}).find("Store:") != std::string::npos;
  });
  // Skipped only where the system refuses the watch (no CAP_SYS_ADMIN); any other failure to
  // set it up fails the test.
  if (rewriter.refused()) GTEST_SKIP() << rewriter.error();
  ASSERT_TRUE(rewriter.ok()) << rewriter.error();

  const std::vector<json> messages = InstallWithin();
  rewriter.Stop();
  ASSERT_TRUE(rewriter.rewritten()) << "the extraction step never read the archive through";
  EXPECT_TRUE(ReadFile(box) == ReadFile(evil));
  EXPECT_EQ(messages.back(), kComplete);
  EXPECT_EQ(SetupLog(), (std::vector<std::string>{"Store:", "Box:"}));
  EXPECT_EQ(ReadFile(Data("/Component/Box/bin/payload.txt")), "payload of Box");
}

// Between the download step and the extraction, the user's own program (here the first
// component's setup program) puts something that is no regular file where the extraction
// reads (the next archive, or the 7-Zip library), or a second name of another file in the
// archive's place. The installation ends, with the extraction error, and nothing of the next
// component is extracted or run.
TEST_F(InstallTrustTest, WhatTheExtractionReadsMustBeARegularFileAndTheRunAlwaysEnds) {
  const std::string box = Work("/Box.7z");
  const std::string library = Work("/7za.dll");
  const std::string elsewhere = Host(u"C:\\Windows\\7za.dll");
  const std::string elsewhere_box = Host(u"C:\\Windows\\Box.7z");
  const std::string grower = machine_dir() + "/grower.pid";
  struct Row {
    const char* name;
    std::string then;  // run by Store's setup program
  };
  const Row rows[] = {
      {"archive replaced by a pipe nobody writes", "rm -f '" + box + "' && mkfifo '" + box + "'"},
      {"archive replaced by a link to an endless device", "rm -f '" + box + "' && ln -s /dev/zero '" + box + "'"},
      {"archive replaced by a second name of a file holding its checked bytes",
       "mkdir -p \"$(dirname '" + elsewhere_box + "')\" && cp '" + box + "' '" + elsewhere_box + "' && ln -f '" +
           elsewhere_box + "' '" + box + ".new' && mv -f '" + box + ".new' '" + box + "'"},
      {"archive replaced by a file that keeps growing",
       "rm -f '" + box + "' && : > '" + box + "' || exit 1\n(while " + korvane::testing::WhileThisProcessRuns() +
           " && truncate -c -s +16M '" + box + "'; do :; done) </dev/null >/dev/null 2>&1 &\necho $! > '" + grower +
           "'\nwhile [ ! -s '" + box + "' ]; do :; done"},
      {"library replaced by a pipe nobody writes", "rm -f '" + library + "' && mkfifo '" + library + "'"},
      {"library replaced by a link to an endless device",
       "rm -f '" + library + "' && ln -s /dev/zero '" + library + "'"},
      {"library replaced by a link to a good copy elsewhere",
       "mkdir -p \"$(dirname '" + elsewhere + "')\" && cp '" + library + "' '" + elsewhere + "' && rm -f '" +
           library + "' && ln -s '" + elsewhere + "' '" + library + "'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& path : {box, library}) fs::remove(path);
    WriteSevenZipLibrary(kWorkDir);
    fs::remove_all(Data(""));
    fs::remove(machine_dir() + "/setup.log");
    Serve(json::array({ComponentThatThenRuns("Store", 1, row.then), MakeComponent({"Box", 2})}));

    const std::vector<json> messages = InstallWithin();
    if (fs::exists(grower)) {
      ::kill(std::stoi(ReadFile(grower)), SIGTERM);
      fs::remove(grower);
    }
    EXPECT_EQ(messages.back(), kExtractFileFail);
    EXPECT_EQ(SetupLog(), std::vector<std::string>{"Store:"});
    EXPECT_FALSE(fs::exists(Data("/Component/Box/bin/payload.txt")));
    EXPECT_FALSE(KeyExists(kProductKey));
  }
}

// What the download step finds at an archive's name and digests is read the same way: a
// pipe, a link to an endless device, a file that keeps growing, or a second name of a file
// the user may not read (even one that holds the listed archive) is no archive kept by an
// earlier run. It is fetched again, the installation completes, and the other file stays.
TEST_F(InstallTrustTest, CachedArchiveThatIsNotTheInstallersOwnFileIsFetchedAgain) {
  const std::string store = Work("/Store.7z");
  const std::string secret = Host(u"C:\\Windows\\System32\\config\\Store.7z");
  struct Row {
    const char* name;
    std::function<void()> plant;
    bool grows;
  };
  const Row rows[] = {
      {"a pipe nobody writes", [&] { ASSERT_EQ(::mkfifo(store.c_str(), 0666), 0) << errno; }, false},
      {"a link to an endless device", [&] { fs::create_symlink("/dev/zero", store); }, false},
      {"a file that keeps growing", [&] { WriteFile(store, std::string(1 << 20, 'x')); }, true},
      {"a second name of a file the user may not read, holding the listed archive",
       [&] {
         EXPECT_EQ(korvane::testing::WriteSecretFile(secret, ReadFile(files_dir_ + "/Store.7z")), "");
         fs::create_hard_link(secret, store);
       },
       false},
  };
  Serve(json::array({MakeComponent({"Store", 1})}));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(store);
    fs::remove_all(Data(""));
    row.plant();
    std::unique_ptr<korvane::testing::GrowingFile> growing;
    if (row.grows) {
      growing = std::make_unique<korvane::testing::GrowingFile>(store);
      ASSERT_TRUE(growing->ok());
    }
    const int downloads = FileRequests();
    const std::vector<json> messages = InstallWithin();
    growing.reset();
    EXPECT_EQ(messages.back(), kComplete);
    EXPECT_GT(FileRequests(), downloads);
    EXPECT_TRUE(korvane::testing::IsOwnFile(store));
    EXPECT_TRUE(ReadFile(store) == ReadFile(files_dir_ + "/Store.7z"));
  }
  EXPECT_TRUE(ReadFile(secret) == ReadFile(files_dir_ + "/Store.7z")) << "the other file changed";
}

// Right after the download, before its digest is taken, the user's own program renames onto
// the archive something that is not the installer's own file: a link to a file the user may
// not read, a second name of that file (where the system lets a user link another's file), a
// pipe. The digest step never reads it: it shows in the log, which the user may read, as a
// file that does not open ("null"), never with the other file's digest; the downloaded
// archive fails its check and the run ends with the download's error; nothing waits on the
// pipe.
TEST_F(InstallTrustTest, WhatIsRenamedOntoTheArchiveAfterItsDownloadIsNeverDigested) {
  const std::string secret = Host(u"C:\\Windows\\System32\\config\\SAM");
  const std::string bytes = "bytes only an administrator may read";
  EXPECT_EQ(korvane::testing::WriteSecretFile(secret, bytes), "");
  const std::string secret_digest = sysutil::Md5Hex(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  const std::string archive = Work("/Store.7z");
  const json store = MakeComponent({"Store", 1});
  Serve(json::array({store}));
  // The plain download: its last progress comes on the worker, right before the digest.
  service_.SetRoute("HEAD", "/files/Store.7z", {{"status", 404}});
  std::unique_ptr<korvane::testing::PlantedFile> planted;
  // Each row makes its thing at a name on the installation's thread, then it is renamed onto
  // the archive; false when it cannot be made.
  struct Row {
    const char* name;
    std::function<bool(const std::string&)> make;
  };
  const Row rows[] = {
      {"a link to a file the user may not read",
       [&](const std::string& at) { return ::symlink(secret.c_str(), at.c_str()) == 0; }},
      {"a second name of a file the user may not read",
       [&](const std::string& at) { return ::link(secret.c_str(), at.c_str()) == 0; }},
      {"a pipe nobody writes", [&](const std::string& at) { return ::mkfifo(at.c_str(), 0666) == 0; }},
      {"a pipe with a full buffer",
       [&](const std::string& at) {
         planted = std::make_unique<korvane::testing::PlantedFile>(korvane::testing::Planted::kFullPipe, at, "");
         return planted->ok();
       }},
  };
  const std::string refused = "Install::Download: compare md5 fail, local md5 null, expect md5 " +
                              store["md5"].get<std::string>() + "\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(archive);
    bool renamed = false;
    auto notify = std::make_shared<korvane::testing::ThenOnceDownloaded>([&] {
      const std::string at = archive + ".new";
      renamed = row.make(at) && ::rename(at.c_str(), archive.c_str()) == 0;
    });
    const std::size_t before = Occurrences(Log(), refused);
    const std::vector<json> messages = InstallWithin(notify);
    planted.reset();
    ASSERT_TRUE(renamed) << "the download never finished, or the row's file could not be put in its place";
    EXPECT_EQ(GlobalConfig::Instance().error_code.load(), 2);
    EXPECT_EQ(messages.back(), json({{"state", "error"}, {"error_code", 2}, {"error_message", "curl-code-31"}}));
    EXPECT_EQ(Occurrences(Log(), refused), before + 1) << Log();
    EXPECT_EQ(ReadFile(secret), bytes);
    fs::remove(archive);
  }
  EXPECT_EQ(platform::AsciiFindNoCase(Log(), secret_digest), std::string::npos) << Log();
  EXPECT_TRUE(SetupLog().empty());
  EXPECT_FALSE(KeyExists(kProductKey));
}

// Bytes the calling thread has handed to write calls so far (its own count in /proc).
std::uint64_t ThreadWrites() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  ADD_FAILURE() << "no wchar in /proc/thread-self/io";
  return 0;
}

// Records the messages, and what the installation's thread writes from the start of the
// component of `type` until the run's error or completion.
class CountsWrites : public RecordingNotify {
 public:
  explicit CountsWrites(int type) : type_(type) {}
  void OnNotify(json& message) override {
    RecordingNotify::OnNotify(message);
    if (message["state"] == "install" && message["component"] == type_) from_ = ThreadWrites();
    if ((message["state"] == "error" || message["state"] == "complete") && from_) to_ = ThreadWrites();
  }
  std::optional<std::uint64_t> written() const {
    if (!from_ || !to_) return std::nullopt;
    return *to_ - *from_;
  }

 private:
  int type_;
  std::optional<std::uint64_t> from_, to_;
};

// After the download step checked the archives, the user's own program (here the first
// component's setup program) renames a 1 TiB sparse file onto the next archive. The private
// copy takes only as many bytes as were checked: the component fails with the extraction
// error before anything is copied, and the data drive, a small disk, is never filled.
TEST_F(InstallTrustTest, HugeSparseFilePutInPlaceOfACheckedArchiveNeverFillsTheDrive) {
  constexpr std::uint64_t kDisk = 16u << 20;
  const std::string disk = korvane::testing::SmallDiskFolder();
  if (disk.empty()) return korvane::testing::RerunOnSmallDisk(kDisk);
  Describe({{"drives", {{"D", {{"path", disk}}}}}});
  GlobalConfig::Instance().data_dir = std::u16string(u"D:\\KorvaneData");
  const std::string box = Work("/Box.7z");
  Serve(json::array({ComponentThatThenRuns("Store", 1,
                                           "truncate -s 1T '" + box + ".new' && mv -f '" + box + ".new' '" + box + "'"),
                     MakeComponent({"Box", 2})}));
  GlobalConfig::Instance().error_code = 0;
  CountsWrites notify(2);
  {
    Install install(notify);
    install.InstallMain();
  }
  ASSERT_EQ(fs::file_size(box), std::uint64_t{1} << 40) << "the setup program did not put the sparse file there";
  EXPECT_EQ(notify.messages().back(), kExtractFileFail);
  EXPECT_EQ(SetupLog(), std::vector<std::string>{"Store:"});
  EXPECT_FALSE(KeyExists(kProductKey));
  // The copy wrote nothing: what the thread wrote from Box's start on (log lines, the
  // registry's roll-back) stays far below the drive's size, which a copy of zeros would fill.
  ASSERT_TRUE(notify.written());
  EXPECT_LT(*notify.written(), kDisk / 4);
}

// inotify events, in the order they happened, on the paths watched (no special right
// needed): "<tag> open", "<tag> close", "<tag> create <name>".
class EventRecord {
 public:
  EventRecord() : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {}
  ~EventRecord() {
    if (fd_ >= 0) ::close(fd_);
  }
  EventRecord(const EventRecord&) = delete;
  EventRecord& operator=(const EventRecord&) = delete;

  bool Watch(const std::string& path, std::uint32_t mask, const std::string& tag) {
    const int wd = ::inotify_add_watch(fd_, path.c_str(), mask);
    if (wd < 0) return false;
    tags_[wd] = tag;
    return true;
  }
  // Every event so far.
  std::vector<std::string> Drain() {
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string& tag = tags_[event->wd];
        if (event->mask & IN_OPEN) events.push_back(tag + " open");
        if (event->mask & IN_CLOSE) events.push_back(tag + " close");
        if (event->mask & IN_CREATE) events.push_back(tag + " create " + std::string(event->name));
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return events;
  }

 private:
  int fd_;
  std::map<int, std::string> tags_;
};

// The extraction step reads the archive in the user's work folder once, through one opening,
// closed before anything is unpacked: it unpacks the private copy made while the digest was
// computed, never the file again (by its name or through the same handle), whose bytes the
// user's programs may change at any moment after the check.
TEST_F(InstallTrustTest, ArchiveIsReadOnceAndClosedBeforeAnythingIsUnpacked) {
  Serve(json::array({MakeComponent({"Store", 1}), MakeComponent({"Box", 2})}));
  const std::string box = Work("/Box.7z");
  const std::string components = Data("/Component");

  class WatchesBox : public RecordingNotify {
   public:
    WatchesBox(EventRecord& record, std::string box, std::string components)
        : record_(record), box_(std::move(box)), components_(std::move(components)) {}
    void OnNotify(json& message) override {
      RecordingNotify::OnNotify(message);
      // On the installation's thread, as Box's installation starts: the downloads are over.
      if (message["state"] == "install" && message["component"] == 2) {
        watching_ = record_.Watch(box_, IN_OPEN | IN_CLOSE, "archive") &&
                    record_.Watch(components_, IN_CREATE, "Component");
      }
    }
    bool watching() const { return watching_; }

   private:
    EventRecord& record_;
    std::string box_, components_;
    bool watching_ = false;
  };
  EventRecord record;
  WatchesBox notify(record, box, components);
  {
    Install install(notify);
    install.InstallMain();
  }
  ASSERT_TRUE(notify.watching()) << std::strerror(errno);
  EXPECT_EQ(notify.messages().back(), kComplete);
  EXPECT_EQ(ReadFile(Data("/Component/Box/bin/payload.txt")), "payload of Box");
  std::vector<std::string> events;
  for (const std::string& event : record.Drain()) {
    // The copy's own name comes and goes in Component before the archive is opened.
    if (event.starts_with("archive") || event == "Component create Box") events.push_back(event);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"archive open", "archive close", "Component create Box"}));
}

}  // namespace
