// winfs::remove_all: trees removed from the drive's folder down, links removed as links and
// never followed, whether they were there before or flipped in while the removal runs.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "tests/support/ends_within.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/name_flipper.h"
#include "tests/support/seven_zip_archives.h"
#include "tests/support/rows_left_out.h"
#include "tests/support/small_disk.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::NameFlipper;
using korvane::testing::SnapshotTree;
using korvane::testing::TreeDifferences;

// Holds this process's next open of one folder (a fanotify permission event on it) until
// `then` has run, so that a change lands at a known point of a removal: after the folder that
// holds it was listed, before the removal goes on to the next name. Needs CAP_SYS_ADMIN;
// error() says why not otherwise.
class HeldOpen {
 public:
  explicit HeldOpen(const std::string& folder) {
    fanotify_ = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_CLOEXEC);
    if (fanotify_ < 0) {
      errno_ = errno;
      error_ = std::string("fanotify_init: ") + std::strerror(errno);
      return;
    }
    if (::fanotify_mark(fanotify_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD, folder.c_str()) != 0) {
      error_ = std::string("fanotify_mark: ") + std::strerror(errno);
    }
  }
  ~HeldOpen() {
    if (fanotify_ >= 0) ::close(fanotify_);  // lets through whatever still waits
  }
  const std::string& error() const { return error_; }
  bool refused() const { return fanotify_ < 0 && errno_ == EPERM; }

  // Waits, within a limit, for the open; runs `then` while it is held; lets it through.
  bool HoldAndThen(const std::function<void()>& then) {
    if (!error_.empty()) return false;
    alignas(fanotify_event_metadata) char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      pollfd fd{fanotify_, POLLIN, 0};
      if (::poll(&fd, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fanotify_, buffer, sizeof buffer);
      auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
      bool held = false;
      for (ssize_t left = n; n > 0 && FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if (event->fd < 0) continue;
        if (event->pid == ::getpid() && !held) {
          then();
          held = true;
        }
        const fanotify_response allow{event->fd, FAN_ALLOW};
        if (::write(fanotify_, &allow, sizeof allow) != sizeof allow) std::abort();  // the opener would wait forever
        ::close(event->fd);
      }
      if (held) return true;
    }
    error_ = "the folder was never opened";
    return false;
  }

 private:
  int fanotify_ = -1;
  int errno_ = 0;
  std::string error_;
};

class RemoveAllTest : public korvane::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    outside_ = HostPath(u"C:\\outside");
    for (const char* name : {"keep.txt", "Store/keep.txt", "Store/sub/keep.txt"}) {
      WriteFile(outside_ + "/" + name, std::string("outside ") + name);
    }
  }

  std::string outside_;
};

TEST_F(RemoveAllTest, LinksAreRemovedAsLinksAndNeverFollowed) {
  const std::string data = HostPath(u"C:\\data");
  const std::string store = data + "/Component/Store";
  const std::u16string target = u"C:\\data\\Component\\Store";
  const std::uintmax_t kFailed = static_cast<std::uintmax_t>(-1);
  struct Row {
    const char* name;
    std::u16string path;
    std::function<void()> make;
    std::uintmax_t count;
    win::DWORD code;
    bool data_left;  // whether C:\data still holds something afterwards
  };
  const Row rows[] = {
      {"a tree holding links",
       target,
       [&] {
         WriteFile(store + "/a.txt", "a");
         WriteFile(store + "/sub/b.txt", "b");
         fs::create_directory_symlink(outside_ + "/Store", store + "/sub/to-folder");
         fs::create_symlink(outside_ + "/keep.txt", store + "/to-file");
         fs::create_symlink(outside_ + "/none", store + "/dangling");
       },
       7, win::ERROR_SUCCESS, true},
      {"the name itself a link to a folder",
       target,
       [&] {
         fs::create_directories(data + "/Component");
         fs::create_directory_symlink(outside_ + "/Store", store);
       },
       1, win::ERROR_SUCCESS, true},
      {"a link on the way",
       target,
       [&] {
         fs::create_directories(data);
         fs::create_directory_symlink(outside_, data + "/Component");
       },
       kFailed, win::ERROR_UNTRUSTED_MOUNT_POINT, true},
      {"a file", target, [&] { WriteFile(store, "a file"); }, 1, win::ERROR_SUCCESS, true},
      {"nothing there", target, [&] { fs::create_directories(data + "/Component"); }, 0, win::ERROR_SUCCESS, true},
      {"a folder on the way missing", target, [] {}, 0, win::ERROR_SUCCESS, false},
      {"the drive's root", u"C:\\", [&] { WriteFile(data + "/x.txt", "x"); }, kFailed, win::ERROR_ACCESS_DENIED, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(data);
    row.make();
    const auto before = SnapshotTree(outside_);
    std::error_code ec;
    EXPECT_EQ(winfs::remove_all(row.path, ec), row.count);
    EXPECT_EQ(ec.value(), static_cast<int>(row.code)) << ec.message();
    EXPECT_EQ(TreeDifferences(before, SnapshotTree(outside_)), std::vector<std::string>{});
    if (row.code == win::ERROR_SUCCESS) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(store)));
    }
    EXPECT_EQ(fs::exists(data), row.data_left);
  }
}

// Another user flips the folder on the way with a link to an outside folder, again and again
// (an atomic exchange of the two names), while the removal runs. Whichever the removal meets,
// nothing outside is removed: it either empties the real folder or stops at the link.
TEST_F(RemoveAllTest, LinkFlippedInOnTheWayWhileTheRemovalRunsIsNeverFollowed) {
  const std::string data = HostPath(u"C:\\data");
  const std::string component = data + "/Component";
  const std::string swap = data + "/swap";
  fs::create_directories(component);
  fs::create_directory_symlink(outside_, swap);
  const auto before = SnapshotTree(outside_);
  auto exchange = [&] {
    return ::renameat2(AT_FDCWD, component.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0;
  };
  int removed = 0;
  for (int round = 0; round < 200 && !HasFailure(); ++round) {
    // The real folder back at its name, holding a fresh tree.
    if (fs::is_symlink(component)) {
      ASSERT_TRUE(exchange()) << errno;
    }
    fs::remove_all(component + "/Store");
    for (const char* name : {"a.txt", "sub/b.txt", "sub/deeper/c.txt"}) WriteFile(component + "/Store/" + name, name);

    std::optional<NameFlipper> flipper(std::in_place, exchange);
    ASSERT_TRUE(flipper->Started()) << "the other hand never exchanged the names";
    std::error_code ec;
    const std::uintmax_t n = winfs::remove_all(u"C:\\data\\Component\\Store", ec);
    flipper.reset();

    EXPECT_EQ(TreeDifferences(before, SnapshotTree(outside_)), std::vector<std::string>{}) << "round " << round;
    // The walk stops at the link (448), or, when the link is gone again by the time it looks
    // closer, at what it then takes for no folder (nothing removed); otherwise the real tree goes.
    if (ec) {
      EXPECT_EQ(ec.value(), static_cast<int>(win::ERROR_UNTRUSTED_MOUNT_POINT)) << ec.message();
    } else {
      EXPECT_TRUE(n == 6u || n == 0u) << n << " in round " << round;
      removed += n == 6u;
    }
  }
  RecordProperty("removed", removed);
}

// Another user swaps a folder inside the tree for a link to an outside folder right after the
// removal listed the folder that holds it, and before the removal opens it: held at that point
// (the removal's open of a folder listed before it), not left to chance. The removal takes
// the link for the folder the listing showed, but its open passes no link: it removes the
// link as a link, and the outside folder keeps everything in it.
TEST_F(RemoveAllTest, FolderSwappedForALinkAfterItWasListedIsNeverEntered) {
  const std::string data = HostPath(u"C:\\data");
  const std::string store = data + "/Component/Store";
  const std::string swap = data + "/swap";
  WriteFile(store + "/a.txt", "a");
  WriteFile(store + "/sub/b.txt", "b");
  fs::create_directory_symlink(outside_ + "/Store", swap);
  // A folder the removal opens before "sub": one listed before it.
  std::vector<std::string> names;
  for (int i = 0; i < 16; ++i) fs::create_directory(store + "/t" + std::to_string(i));
  DIR* listing = ::opendir(store.c_str());
  ASSERT_NE(listing, nullptr);
  while (const dirent* entry = ::readdir(listing)) names.emplace_back(entry->d_name);
  ::closedir(listing);
  std::string first;
  for (const std::string& name : names) {
    if (name == "sub") break;
    if (name.starts_with("t")) first = name;
  }
  ASSERT_FALSE(first.empty()) << "no folder is listed before sub";
  HeldOpen held(store + "/" + first);
  if (held.refused()) GTEST_SKIP() << held.error() << ": permission events need CAP_SYS_ADMIN; run the tests as root";
  ASSERT_EQ(held.error(), "");
  const auto before = SnapshotTree(outside_);

  auto result = std::make_shared<std::error_code>();
  std::thread removal([result] { winfs::remove_all(u"C:\\data\\Component\\Store", *result); });
  const bool swapped = held.HoldAndThen([&] {
    ASSERT_EQ(::renameat2(AT_FDCWD, (store + "/sub").c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE), 0) << errno;
  });
  removal.join();
  ASSERT_TRUE(swapped) << held.error();

  EXPECT_EQ(TreeDifferences(before, SnapshotTree(outside_)), std::vector<std::string>{});
  EXPECT_FALSE(*result) << result->message();
  EXPECT_FALSE(fs::exists(fs::symlink_status(store)));
  EXPECT_EQ(ReadFile(swap + "/b.txt"), "b") << "the real folder, swapped out of the tree, was emptied";
}

// Another user flips a folder inside the tree being removed with a link to an outside folder,
// again and again, while the removal runs. Whichever it meets at that name, the removal never
// enters the link: the outside folder it names keeps everything in it. The race is narrow,
// so many short rounds; the test above holds the one point that matters.
TEST_F(RemoveAllTest, LinkFlippedInInsideTheTreeWhileTheRemovalRunsIsNeverFollowed) {
  const std::string data = HostPath(u"C:\\data");
  const std::string store = data + "/Component/Store";
  const std::string sub = store + "/sub";
  const std::string swap = data + "/swap";
  const std::string kept[] = {outside_ + "/Store/keep.txt", outside_ + "/Store/sub/keep.txt"};
  const auto before = SnapshotTree(outside_);
  auto exchange = [&] { return ::renameat2(AT_FDCWD, sub.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) == 0; };
  for (int round = 0; round < 500 && !HasFailure(); ++round) {
    // A fresh tree whose folder "sub" is real, and the link ready to take its place.
    fs::remove_all(data);
    fs::create_directories(sub);
    WriteFile(store + "/a.txt", "a");
    WriteFile(sub + "/b.txt", "b");
    fs::create_directory_symlink(outside_ + "/Store", swap);

    std::optional<NameFlipper> flipper(std::in_place, exchange);
    ASSERT_TRUE(flipper->Started()) << "the other hand never exchanged the names";
    std::error_code ec;
    winfs::remove_all(u"C:\\data\\Component\\Store", ec);
    flipper.reset();

    for (const std::string& file : kept) {
      ASSERT_TRUE(fs::exists(file)) << "round " << round << ": the removal went through the link to " << file;
    }
  }
  EXPECT_EQ(TreeDifferences(before, SnapshotTree(outside_)), std::vector<std::string>{});
}

// Another file system mounted inside the tree (as another user may mount one of their own,
// served by a process of theirs, on a folder they own) is never entered: what is on it stays,
// and one whose server never answers cannot hold the removal. The removal stops there and
// says so. Mounted in a mount namespace of the test's own.
TEST_F(RemoveAllTest, FileSystemMountedInsideTheTreeIsNeverEntered) {
  if (korvane::testing::SmallDiskFolder().empty()) return korvane::testing::RerunOnSmallDisk(1u << 20);
  const std::string store = HostPath(u"C:\\data\\Component\\Store");
  struct Row {
    const char* name;
    std::function<bool(const std::string&)> mount;  // false when it cannot be made here
    bool kept_file;                                  // whether a file put there must stay
  };
  int fuse = -1;
  const Row rows[] = {
      {"a tmpfs",
       [](const std::string& at) { return ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0; }, true},
      {"a file system whose server never answers",
       [&](const std::string& at) {
         fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
         const std::string options = "fd=" + std::to_string(fuse) + ",rootmode=40000,user_id=0,group_id=0";
         return fuse >= 0 && ::mount("stalled", at.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
       },
       false},
  };
  korvane::testing::RowsLeftOut left_out;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(store + "/a.txt", "a");
    fs::create_directories(store + "/mounted");
    if (!row.mount(store + "/mounted")) {
      left_out.Add(row.name, std::string("mount: ") + std::strerror(errno));
      fs::remove_all(store);
      continue;
    }
    if (row.kept_file) WriteFile(store + "/mounted/theirs.txt", "theirs");
    auto ec = std::make_shared<std::error_code>();
    korvane::testing::EndsWithinOrExit([ec] { winfs::remove_all(u"C:\\data\\Component\\Store", *ec); },
                                       std::chrono::seconds(20),
                                       "the removal went into the mounted file system and never came back");
    EXPECT_EQ(ec->value(), static_cast<int>(win::ERROR_SHARING_VIOLATION)) << ec->message();
    if (row.kept_file) {
      EXPECT_EQ(ReadFile(store + "/mounted/theirs.txt"), "theirs");
    }
    ASSERT_EQ(::umount2((store + "/mounted").c_str(), MNT_DETACH), 0) << std::strerror(errno);
    fs::remove_all(store);
  }
  if (fuse >= 0) ::close(fuse);
  left_out.SkipIfAny("the test's mount namespace may not mount it");
}

}  // namespace
