// The machine folder a process running as root may use: root's and writable by no one else,
// with every folder above it root's and, when others may write it, sticky; links on the way
// root's and held by folders that pass, their targets checked the same way; what is missing
// made closed to others.
#include "platform/machine_folder_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/internal/machine_folder_rules.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/other_user.h"

namespace {

namespace fs = std::filesystem;
using korvane::testing::kOtherUser;
using platform::internal::WayStep;

TEST(MachineFolderRules, JudgesEachStepByOwnerAndMode) {
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool machine_folder;
    WayStep step;
    const char* reason;
  };
  const Case cases[] = {
      {"root's, closed", 0, S_IFDIR | 0755, true, WayStep::kPasses, ""},
      {"root's, owner only", 0, S_IFDIR | 0700, true, WayStep::kPasses, ""},
      {"another user's", kOtherUser, S_IFDIR | 0755, true, WayStep::kNotRoots, "is owned by uid 65534, not root"},
      {"group may write", 0, S_IFDIR | 0775, true, WayStep::kOthersMayWrite,
       "may be written by its group or others (mode 0775)"},
      {"others may write", 0, S_IFDIR | 0757, true, WayStep::kOthersMayWrite,
       "may be written by its group or others (mode 0757)"},
      // The machine folder itself takes no sticky bit for a closed one.
      {"sticky machine folder", 0, S_IFDIR | 01777, true, WayStep::kOthersMayWrite,
       "may be written by its group or others (mode 1777)"},
      {"above, closed", 0, S_IFDIR | 0755, false, WayStep::kPasses, ""},
      {"above, sticky and root's", 0, S_IFDIR | 01777, false, WayStep::kPasses, ""},
      {"above, sticky, group only", 0, S_IFDIR | 01775, false, WayStep::kPasses, ""},
      {"above, others may write", 0, S_IFDIR | 0777, false, WayStep::kOthersMayWrite,
       "may be written by its group or others and is not sticky (mode 0777)"},
      {"above, group may write", 0, S_IFDIR | 0775, false, WayStep::kOthersMayWrite,
       "may be written by its group or others and is not sticky (mode 0775)"},
      {"above, sticky but another user's", kOtherUser, S_IFDIR | 01777, false, WayStep::kNotRoots,
       "is owned by uid 65534, not root"},
      {"a file", 0, S_IFREG | 0644, true, WayStep::kNotAFolder, "is not a folder"},
      {"a file above", 0, S_IFREG | 0644, false, WayStep::kNotAFolder, "is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WayStep step = c.machine_folder ? platform::internal::JudgeMachineFolder(c.owner, c.mode)
                                          : platform::internal::JudgeFolderAbove(c.owner, c.mode);
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(platform::internal::WayStepReason(step, c.owner, c.mode, false, c.machine_folder), c.reason);
  }
  EXPECT_EQ(platform::internal::JudgeLink(0), WayStep::kPasses);
  EXPECT_EQ(platform::internal::JudgeLink(kOtherUser), WayStep::kNotRoots);
  EXPECT_EQ(platform::internal::WayStepReason(WayStep::kNotRoots, kOtherUser, S_IFLNK | 0777, true, false),
            "is a link owned by uid 65534, not root");
}

// Each row lays out folders in a fresh base folder of root's (under the host's /tmp), names
// the machine folder, and says what the check answers: nullopt, or the path (below the base)
// and the reason.
class MachineFolderCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the check is for a process running as root, and the layouts give folders to another user";
    }
    base_ = korvane::testing::MakeTempDir("korvane-machine-way");
  }
  void TearDown() override {
    if (base_.empty()) return;
    std::error_code ec;
    if (!HasFailure()) {
      fs::remove_all(base_, ec);
    } else {
      std::fprintf(stderr, "layout kept for inspection: %s\n", base_.c_str());
    }
  }

 public:
  std::string At(const std::string& relative) const { return base_ + "/" + relative; }
  void Folder(const std::string& relative, mode_t mode, uid_t owner = 0) {
    EXPECT_EQ(korvane::testing::FolderOf(At(relative), mode, owner), "");
  }
  void Link(const std::string& relative, const std::string& target, uid_t owner = 0) {
    EXPECT_EQ(korvane::testing::LinkOf(At(relative), target, owner), "");
  }
  void File(const std::string& relative) { korvane::testing::MachineTest::WriteFile(At(relative), "a file"); }

 private:
  std::string base_;
};

struct Refused {
  const char* path;  // below the base
  const char* why;
};

struct Row {
  const char* name;
  std::function<void(MachineFolderCheckTest&)> lay_out;
  const char* machine;  // below the base
  std::optional<Refused> refused;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

const Row kRows[] = {
    {"RootsClosedFolder", [](MachineFolderCheckTest& t) { t.Folder("m", 0755); }, "m", std::nullopt},
    {"StickyFolderOfRootsAbove",
     [](MachineFolderCheckTest& t) {
       t.Folder("tmp", 01777);
       t.Folder("tmp/m", 0700);
     },
     "tmp/m", std::nullopt},
    {"RootsLinkToAFolderThatPasses",
     [](MachineFolderCheckTest& t) {
       t.Folder("real/m", 0755);
       t.Link("l", "real/m");
     },
     "l", std::nullopt},
    {"RootsLinkInAStickyFolderToAnAbsolutePath",
     [](MachineFolderCheckTest& t) {
       t.Folder("tmp", 01777);
       t.Folder("real/m", 0755);
       t.Link("tmp/l", t.At("real"));
     },
     "tmp/l/m", std::nullopt},
    {"MachineFolderAnotherUserOwns", [](MachineFolderCheckTest& t) { t.Folder("m", 0755, kOtherUser); }, "m",
     Refused{"m", "is owned by uid 65534, not root"}},
    {"RootsFolderInsideAFolderAnotherUserOwns",
     [](MachineFolderCheckTest& t) {
       t.Folder("u", 0755, kOtherUser);
       t.Folder("u/m", 0755);
     },
     "u/m", Refused{"u", "is owned by uid 65534, not root"}},
    {"MachineFolderItsGroupMayWrite", [](MachineFolderCheckTest& t) { t.Folder("m", 0775); }, "m",
     Refused{"m", "may be written by its group or others (mode 0775)"}},
    {"MachineFolderOthersMayWrite", [](MachineFolderCheckTest& t) { t.Folder("m", 0757); }, "m",
     Refused{"m", "may be written by its group or others (mode 0757)"}},
    {"StickyMachineFolderOthersMayWrite", [](MachineFolderCheckTest& t) { t.Folder("m", 01777); }, "m",
     Refused{"m", "may be written by its group or others (mode 1777)"}},
    {"FolderAboveOthersMayWriteWithoutStickyBit",
     [](MachineFolderCheckTest& t) {
       t.Folder("w", 0777);
       t.Folder("w/m", 0755);
     },
     "w/m", Refused{"w", "may be written by its group or others and is not sticky (mode 0777)"}},
    {"StickyFolderAboveAnotherUserOwns",
     [](MachineFolderCheckTest& t) {
       t.Folder("tmp", 01777, kOtherUser);
       t.Folder("tmp/m", 0755);
     },
     "tmp/m", Refused{"tmp", "is owned by uid 65534, not root"}},
    // In a folder others may write, another user made the name first.
    {"NameAnotherUserTookFirstInAStickyFolder",
     [](MachineFolderCheckTest& t) {
       t.Folder("tmp", 01777);
       t.Folder("tmp/m", 0755, kOtherUser);
     },
     "tmp/m", Refused{"tmp/m", "is owned by uid 65534, not root"}},
    // The link is followed only from a folder that passed, and only when it is root's.
    {"LinkInAFolderAnotherUserOwns",
     [](MachineFolderCheckTest& t) {
       t.Folder("u", 0755, kOtherUser);
       t.Folder("real/m", 0755);
       t.Link("u/l", t.At("real/m"), kOtherUser);
     },
     "u/l", Refused{"u", "is owned by uid 65534, not root"}},
    {"LinkAnotherUserOwnsInAStickyFolder",
     [](MachineFolderCheckTest& t) {
       t.Folder("tmp", 01777);
       t.Folder("real/m", 0755);
       t.Link("tmp/l", t.At("real/m"), kOtherUser);
     },
     "tmp/l", Refused{"tmp/l", "is a link owned by uid 65534, not root"}},
    // What a link names is walked and judged as if written in its place.
    {"RootsLinkToAFolderAnotherUserOwns",
     [](MachineFolderCheckTest& t) {
       t.Folder("u", 0755, kOtherUser);
       t.Folder("u/m", 0755);
       t.Link("l", t.At("u/m"));
     },
     "l", Refused{"u", "is owned by uid 65534, not root"}},
    {"RootsLinkToAStickyFolder",
     [](MachineFolderCheckTest& t) {
       t.Folder("tmp", 01777);
       t.Link("l", "tmp");
     },
     "l", Refused{"tmp", "may be written by its group or others (mode 1777)"}},
    // ".." in a link's text leads back to a folder that passed only as one above: it is the
    // machine folder now, and judged so.
    {"LinkLeadingBackToAStickyFolder",
     [](MachineFolderCheckTest& t) {
       t.Folder("tmp", 01777);
       t.Folder("tmp/x", 0755);
       t.Link("l", "tmp/x/..");
     },
     "l", Refused{"tmp", "may be written by its group or others (mode 1777)"}},
    {"LinkToItself", [](MachineFolderCheckTest& t) { t.Link("l", "l"); }, "l",
     Refused{"l", "is one link too many on the way (at most 40)"}},
    {"FileAsMachineFolder", [](MachineFolderCheckTest& t) { t.File("f"); }, "f", Refused{"f", "is not a folder"}},
    {"FileOnTheWay", [](MachineFolderCheckTest& t) { t.File("f"); }, "f/m", Refused{"f", "is not a folder"}},
};

class MachineFolderCheckRows : public MachineFolderCheckTest, public ::testing::WithParamInterface<Row> {};

TEST_P(MachineFolderCheckRows, AnswersForTheLayout) {
  const Row& row = GetParam();
  row.lay_out(*this);
  ASSERT_FALSE(HasFatalFailure());
  const std::optional<platform::MachineFolderRefusal> refused = platform::CheckMachineFolderForRoot(At(row.machine));
  if (!row.refused) {
    EXPECT_FALSE(refused.has_value()) << refused->Text();
    return;
  }
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->path, At(row.refused->path));
  EXPECT_EQ(refused->why, row.refused->why);
}

INSTANTIATE_TEST_SUITE_P(Layouts, MachineFolderCheckRows, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The default folder on first use: every missing folder is made root's and closed to others,
// whatever the umask; one below a folder that fails is never made.
TEST_F(MachineFolderCheckTest, MakesMissingFoldersClosedAndNothingBelowAFolderThatFails) {
  const mode_t old_umask = ::umask(0);
  const std::optional<platform::MachineFolderRefusal> made =
      platform::CheckMachineFolderForRoot(At("home/.local/share/korvane/machine"));
  ::umask(old_umask);
  EXPECT_FALSE(made.has_value()) << made->Text();
  for (const char* folder : {"home", "home/.local", "home/.local/share", "home/.local/share/korvane",
                             "home/.local/share/korvane/machine"}) {
    SCOPED_TRACE(folder);
    struct stat st {};
    ASSERT_EQ(::lstat(At(folder).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }

  Folder("user", 0755, kOtherUser);
  const std::optional<platform::MachineFolderRefusal> refused =
      platform::CheckMachineFolderForRoot(At("user/.local/share/korvane/machine"));
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->path, At("user"));
  EXPECT_FALSE(fs::exists(At("user/.local")));
}

// The refusal is told in one line, whatever the path holds.
TEST(MachineFolderRefusal, TellsAPathInOneLine) {
  const platform::MachineFolderRefusal refused{"/tmp/a\nb", "is owned by uid 65534, not root"};
  EXPECT_EQ(refused.Text(), "/tmp/a\\x0ab is owned by uid 65534, not root");
}

}  // namespace
