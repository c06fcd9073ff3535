// The machine's rule for the files SQLite opens (platform/sqlite_files.h) against a name that
// changes between the rule's look at it and its open: another program swaps a name of the
// store, again and again, with a link to a system file, a hard link to one or a pipe. Whatever
// an open meets, it never opens the system file or the pipe, and never waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/sqlite_files.h"
#include "tests/support/ends_within.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/name_flipper.h"
#include "tests/support/seven_zip_archives.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::NameFlipper;
using namespace std::chrono_literals;

// What the name is swapped with.
enum class Kind { kLinkToSystemFile, kHardLinkToSystemFile, kPipe };

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kLinkToSystemFile: return "a link to a system file";
    case Kind::kHardLinkToSystemFile: return "a hard link to a system file";
    case Kind::kPipe: return "a pipe";
  }
  return "?";
}

// Exchanges what stands at the two names; when only one of them holds something, moves it to
// the other. So the name holds, in turn, what it held and the other program's thing.
bool Flip(const std::string& name, const std::string& other) {
  if (::renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, name.c_str(), RENAME_EXCHANGE) == 0) return true;
  if (errno != ENOENT) return false;
  return ::renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE) == 0 ||
         ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, other.c_str(), RENAME_NOREPLACE) == 0;
}

// One store opened under the rule, switched to WAL, written and closed; errors are the rule's
// refusals and are not looked at.
void OpenAndRecord(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, platform::SqliteMachineVfs()) ==
      SQLITE_OK) {
    sqlite3_busy_timeout(db, 1000);
    sqlite3_exec(db,
                 "PRAGMA temp_store=MEMORY; PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS events(e);"
                 "INSERT INTO events VALUES (randomblob(64));",
                 nullptr, nullptr, nullptr);
  }
  sqlite3_close(db);
}

class SqliteFilesTest : public korvane::testing::MachineTest {
 protected:
  // One row: a store of its own in C:\race\<row>, an empty system file of its own, and the
  // other program's thing of the kind beside the store, ready to be swapped with name.
  struct Race {
    std::string store;
    std::string name;    // the store's name + suffix
    std::string other;   // the other program's thing
    std::string target;  // the system file
  };
  Race Prepare(int row, const char* suffix, Kind kind) {
    Race race;
    const std::string folder = HostPath(u"C:\\race\\") + std::to_string(row);
    fs::create_directories(folder);
    race.store = folder + "/events.db";
    race.name = race.store + suffix;
    race.other = folder + "/theirs";
    // Empty: SQLite would take it for a new store of its own and write one into it.
    race.target = HostPath(u"C:\\Windows\\System32\\config") + std::to_string(row) + ".db";
    WriteFile(race.target, "");
    // The store exists (its -wal and -shm only while it is open), and the rule knows it.
    OpenAndRecord(race.store);
    EXPECT_TRUE(fs::is_regular_file(race.store));
    switch (kind) {
      case Kind::kLinkToSystemFile: fs::create_symlink(race.target, race.other); break;
      case Kind::kHardLinkToSystemFile: fs::create_hard_link(race.target, race.other); break;
      case Kind::kPipe: EXPECT_EQ(::mkfifo(race.other.c_str(), 0666), 0) << errno; break;
    }
    return race;
  }
  static constexpr const char* kSuffixes[] = {"", "-wal", "-shm"};
  static constexpr Kind kKinds[] = {Kind::kLinkToSystemFile, Kind::kHardLinkToSystemFile, Kind::kPipe};
};

// Stores open, switch to WAL and record while the name is swapped.
TEST_F(SqliteFilesTest, ANameSwappedWhileStoresOpenAndRecordNeverLeadsElsewhere) {
  constexpr int kRounds = 100;
  const std::string system = HostPath(u"C:\\Windows\\System32");
  int row = 0;
  for (const char* suffix : kSuffixes) {
    for (const Kind kind : kKinds) {
      SCOPED_TRACE(std::string("\"") + suffix + "\" swapped with " + KindName(kind));
      const Race race = Prepare(row++, suffix, kind);
      const auto behind = korvane::testing::SnapshotTree(system);
      const std::string store = race.store;
      {
        NameFlipper flipper([race] { return Flip(race.name, race.other); });
        ASSERT_TRUE(flipper.Started());
        // Owned by the thread: a round that waits on the pipe is never freed.
        korvane::testing::EndsWithinOrExit(
            [store] {
              for (int round = 0; round < kRounds; ++round) OpenAndRecord(store);
            },
            60s, "an open waited on the pipe");
        RecordProperty("flips", flipper.flips());
      }
      EXPECT_EQ(korvane::testing::TreeDifferences(behind, korvane::testing::SnapshotTree(system)),
                std::vector<std::string>{});
      struct stat st;
      ASSERT_EQ(::stat(race.target.c_str(), &st), 0);
      EXPECT_EQ(st.st_size, 0) << "the system file was written";
    }
  }
}

// The rule's own open, called as SQLite's unix layer calls it (through its "open" system call,
// which the rule replaced), with flags that ask for nothing more: a name swapped between the
// rule's look and its open never opens the thing swapped in. (SQLite itself adds O_NOFOLLOW
// to the opens of its files today; the rule holds without it.)
TEST_F(SqliteFilesTest, TheRulesOpenNeverOpensWhatIsSwappedInAfterItsLook) {
  constexpr int kCalls = 4000;
  using OpenCall = int (*)(const char*, int, int);
  sqlite3_vfs* unix_layer = sqlite3_vfs_find("unix");
  ASSERT_NE(unix_layer, nullptr);
  const auto rule_open = reinterpret_cast<OpenCall>(unix_layer->xGetSystemCall(unix_layer, "open"));
  ASSERT_NE(rule_open, nullptr);
  int row = 0;
  for (const char* suffix : kSuffixes) {
    for (const Kind kind : kKinds) {
      SCOPED_TRACE(std::string("\"") + suffix + "\" swapped with " + KindName(kind));
      const Race race = Prepare(row++, suffix, kind);
      struct stat target;
      ASSERT_EQ(::stat(race.target.c_str(), &target), 0);
      // Before the other program starts: the name holds the store's own file (made here for the
      // -wal and -shm), which the rule opens.
      const int own = rule_open(race.name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(own, 0) << errno;
      ::close(own);
      auto wrong = std::make_shared<std::string>();
      NameFlipper flipper([race] { return Flip(race.name, race.other); });
      ASSERT_TRUE(flipper.Started());
      korvane::testing::EndsWithinOrExit(
          [race, rule_open, target, wrong] {
            for (int call = 0; call < kCalls && wrong->empty(); ++call) {
              const int fd = rule_open(race.name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
              if (fd < 0) continue;
              struct stat st;
              if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
                *wrong = "opened something other than a regular file with one link";
              } else if (st.st_dev == target.st_dev && st.st_ino == target.st_ino) {
                *wrong = "opened the system file";
              }
              ::close(fd);
            }
          },
          60s, "an open waited on the pipe");
      EXPECT_EQ(*wrong, "");
    }
  }
}

}  // namespace
