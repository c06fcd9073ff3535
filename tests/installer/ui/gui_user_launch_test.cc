// What the elevated installer starts for its user runs as that user. The real, stamped
// korvane_install runs as root under Xvfb for a user of the machine (the owner of the machine's
// user profile, played by another uid), who started it with their own home. The user's
// handler of https addresses (their mimeapps.list and a desktop file in their data folder)
// records the uid it runs as, and so does the app store: each page the installer opens (the
// terms, the privacy page, the feedback page from either window) and the app store started by
// the finish button run as the user, never as root, while the setup programs still run as
// root with root's own home. With root as the profile's owner, the app store runs as root,
// with root's home, not the one given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "installer/sysutil/registry.h"
#include "platform/registry.h"
#include "tests/installer/ui/elevated_installer.h"
#include "tests/support/other_user.h"
#include "tests/support/xvfb.h"

namespace {

using nlohmann::json;
using std::chrono::seconds;
using korvane::testing::kOtherUser;

[[maybe_unused]] auto* const g_xvfb = ::testing::AddGlobalTestEnvironment(new korvane::testing::XvfbEnvironment);

constexpr char kMain[] = "korvane_install";
constexpr char kBox[] = "korvane_install_messagebox";

class UserLaunchTest;

struct Row {
  const char* name;
  uid_t owner;  // of the machine's user profile: the user who started the installer
  // Clicks what starts the launch, once the window shows.
  std::function<void(UserLaunchTest&)> click;
  // The address the user's browser is given (its start, for the feedback page); empty for
  // the app store.
  std::string address;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class UserLaunchTest : public korvane::testing::ElevatedInstallerFixture, public ::testing::WithParamInterface<Row> {
 public:
  void SetUp() override {
    SetUpGui(std::string("user_launch_") + GetParam().name);
    SkipUnlessRoot();
    if (IsSkipped()) return;
    PrepareMachine(GetParam().owner, {{"open_urls", true}});  // the pages go to the user's browser
    ServeRelease();
    // The user's browser: the default handler of https in their own settings.
    opened_ = home() + "/browser.opened";
    const std::string browser =
        WriteUserFile("bin/browser", "#!/bin/sh\necho \"$(id -u) $1\" >> '" + opened_ + "'\n", 0755);
    WriteUserFile(".config/mimeapps.list", "[Default Applications]\nx-scheme-handler/https=korvane-browser.desktop\n");
    WriteUserFile(".local/share/applications/korvane-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + browser + " %u\n");
    // Where the app store records how it ran, writable by the user and by root.
    store_ran_ = home() + "/store.ran";
  }

  // Everything the app store is started as: uid, gid, groups, HOME and its argument.
  std::string StoreScript() const {
    return "#!/bin/sh\necho \"$(id -u) $(id -g) $(id -G) HOME=$HOME [$1]\" >> '" + store_ran_ + "'\n";
  }

  // Installs through the window; the app store (its program written where the product
  // looks for it, now that its setup has run) is then started by the finish button.
  void InstallAndFinish() {
    AcceptAndInstall();
    ASSERT_FALSE(HasFailure());
    ASSERT_FALSE(WaitCompleted(seconds(60)).is_null()) << "the installation never completed";
    const std::u16string store = Reg(u"SOFTWARE\\Mirovex\\Korvane", u"InstallPath") + u"\\Application\\" +
                                 Reg(u"SOFTWARE\\Mirovex\\Korvane\\Korvane", u"Version") + u"\\KorvaneStore.exe";
    const std::string host = HostPath(store);
    WriteFile(host, StoreScript());
    ASSERT_EQ(::chmod(host.c_str(), 0755), 0);
    gui_->ClickFor(kMain, "complete_btn", gui_->Ended());
    EXPECT_EQ(gui_->WaitExit(), 0);
  }

  // One click whose effect is a launch.
  void Launches(const char* window, const char* control) {
    const std::size_t before = ReadLines("launches.jsonl").size();
    gui_->ClickFor(window, control, [&] { return ReadLines("launches.jsonl").size() > before; });
  }

  std::u16string Reg(const std::u16string& key, const std::u16string& name) {
    return sysutil::ReadRegString(win::HKEY_LOCAL_MACHINE, key, name, u"<absent>");
  }

  // Waits for the first line of a record the launched program writes.
  std::vector<std::string> WaitLines(const std::string& path) {
    std::vector<std::string> lines;
    gui_->child().WaitFor([&] { return !(lines = Lines(path)).empty(); }, seconds(30));
    if (lines.empty()) lines = Lines(path);  // the installer may have ended first (finish)
    return lines;
  }

  // The rows' clicks drive the run from outside.
  using ElevatedInstallerFixture::AcceptAndInstall;
  using ElevatedInstallerFixture::gui_;
  using ElevatedInstallerFixture::service_;
  std::string opened_;
  std::string store_ran_;
};

const Row kRows[] = {
    {"TermsPage", kOtherUser, [](UserLaunchTest& t) { t.Launches(kMain, "agreement_label"); },
     "https://rule.mirovex.com/rule/preview/a6cee666-4bff-4b62-b79e-6a0fd5814740"},
    {"PrivacyPage", kOtherUser, [](UserLaunchTest& t) { t.Launches(kMain, "policy_label"); },
     "https://privacy.mirovex.com/document/preview/5a9d7d83b67d4e8eaced5eb5f7f05f6c"},
    // The main window's feedback link shows on the installing page: the component list is
    // kept waiting there.
    {"FeedbackPageOfTheMainWindow", kOtherUser,
     [](UserLaunchTest& t) {
       t.service_.SetRoute("POST", "/v3/pcqzv_client_update", json{{"status", 200}, {"body", "{}"}, {"delay_ms", 60000}});
       t.AcceptAndInstall();
       t.Launches(kMain, "feedback_label");
     },
     "https://feedback.mirovex.com/product/440012?"},
    {"FeedbackPageOfTheMessageBox", kOtherUser,
     [](UserLaunchTest& t) {
       t.gui_->ClickFor(kMain, "close_btn", t.gui_->ControlIs(kBox, "cancel_btn", "text", "取消"));
       t.Launches(kBox, "feedback_label");
     },
     "https://feedback.mirovex.com/product/440012?"},
    {"AppStoreOfTheFinishButton", kOtherUser, [](UserLaunchTest& t) { t.InstallAndFinish(); }, ""},
    {"AppStoreWithRootAsTheProfilesOwner", 0, [](UserLaunchTest& t) { t.InstallAndFinish(); }, ""},
};

TEST_P(UserLaunchTest, RunsAsTheUserWhoStartedTheInstaller) {
  if (IsSkipped()) return;
  const Row& row = GetParam();
  std::vector<std::string> env = UserEnvironment();
  ASSERT_TRUE(gui_->Launch(korvane::testing::kStoreStamp, env));
  ASSERT_FALSE(gui_->WaitShown(kMain, "install_start_card").is_null()) << "the window never showed";
  row.click(*this);
  ASSERT_FALSE(HasFatalFailure());

  // The launch record says whom it started as.
  std::vector<std::string> launches = ReadLines("launches.jsonl");
  ASSERT_FALSE(launches.empty());
  const json last = json::parse(launches.back());
  EXPECT_EQ(last.value("uid", -1), static_cast<int>(row.owner)) << launches.back();

  if (!row.address.empty()) {
    // The user's own browser, as the user.
    EXPECT_EQ(last["kind"], "url");
    EXPECT_EQ(last["xdg_open"], true);
    const std::vector<std::string> opened = WaitLines(opened_);
    ASSERT_EQ(opened.size(), 1u) << "the user's browser did not run (once)";
    const std::string expected = std::to_string(kOtherUser) + " " + row.address;
    EXPECT_EQ(opened[0].substr(0, expected.size()), expected);
    return;
  }
  // The app store: as the user who owns the profile, with that user's groups and the HOME the
  // installer was given; as root with root's own home when root owns it.
  EXPECT_EQ(last["kind"], "program");
  const std::vector<std::string> ran = WaitLines(store_ran_);
  ASSERT_EQ(ran.size(), 1u) << "the app store did not run (once)";
  const std::string deep_link = "[korvane://client/launchWithPkgName?pkgname=com.mirovex.store&channelId=2001]";
  const std::string expected = row.owner == 0 ? "0 0 0 HOME=" + RootsHome() + " " + deep_link
                                              : "65534 65534 65534 HOME=" + home() + " " + deep_link;
  EXPECT_EQ(ran[0], expected);
  // The setup programs ran as root, with root's home.
  for (const char* component : {"Store", "Box", "Image"}) {
    SCOPED_TRACE(component);
    const std::string recorded = machine_dir() + "/setup-" + component + ".env";
    struct stat st {};
    ASSERT_EQ(::stat(recorded.c_str(), &st), 0) << "the setup program did not run";
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_THAT(Lines(recorded), ::testing::Contains("HOME=" + RootsHome()));
  }
  for (std::size_t i = 0; i + 1 < launches.size(); ++i) EXPECT_EQ(json::parse(launches[i]).value("uid", -1), 0) << launches[i];
}

INSTANTIATE_TEST_SUITE_P(UserLaunch, UserLaunchTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
