// The main window headless: the install messages' text and progress rules, the pages and
// their sizes, the carousel, the user's actions and the message box, driven through the
// kit's test interface.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "installer/global_config.h"
#include "installer/product_env.h"
#include "installer/sysutil/registry.h"
#include "platform/registry.h"
#include "installer/sysutil/system.h"
#include "installer/ui/tiny_message_box.h"
#include "tests/installer/ui/main_window_fixture.h"

namespace {

using nlohmann::json;
using korvane::testing::MainWindowTest;

// Converts to UTF-8, so control text compares with narrow literals and prints readably in failure
// messages.
std::string U8(std::u16string_view s) { return sysutil::WideToUtf8(s); }

// Label for error codes 1, 3 and 4; code 2 uses kNetworkError and code 100 gives an empty label.
constexpr char kGeneralError[] = "安装失败，请重试";
constexpr char kNetworkError[] = "网络下载失败，请检查网络后重新安装";

// ReadInstallMessage turns one worker message into an update of the label text and, for downloads,
// the bar value. Components 1 to 3 have names; 0, 4 and the most negative int fall back to
// "Other".
TEST(InstallMessageRules, TextsAndBarFollowEachMessage) {
  struct Case {
    const char* name;
    json message;
    std::optional<std::string> label;  // nullopt: the message is ignored
    std::optional<int> bar;
  };
  // The download text rounds to two decimals while the bar truncates, so 99.999 shows "100.00%"
  // with bar 99. 1e300 gives bar 2147483647, the int maximum. Install messages show
  // "[progress/total]" with 1.9 truncated to 1 and true counted as 1, and leave the bar alone.
  const Case cases[] = {
      {"download 50 of component 1", {{"state", "download"}, {"progress", 50.0}, {"component", 1}},
       "50.00% 正在下载Zelbo组件，请稍后...", 50},
      {"download rounds the text, truncates the bar", {{"state", "download"}, {"progress", 99.999}, {"component", 2}},
       "100.00% 正在下载虚拟化组件，请稍后...", 99},
      {"download with an integer percentage", {{"state", "download"}, {"progress", 7}, {"component", 3}},
       "7.00% 正在下载Android子系统，请稍后...", 7},
      {"download of type 0", {{"state", "download"}, {"progress", 0.5}, {"component", 0}},
       "0.50% 正在下载Other，请稍后...", 0},
      {"type past the table", {{"state", "download"}, {"progress", 1.0}, {"component", 4}},
       "1.00% 正在下载Other，请稍后...", 1},
      {"negative type", {{"state", "download"}, {"progress", 1.0}, {"component", -2147483647 - 1}},
       "1.00% 正在下载Other，请稍后...", 1},
      {"a wild percentage stays an int", {{"state", "download"}, {"progress", 1e300}, {"component", 1}},
       std::nullopt, 2147483647},
      {"install 2 of 3", {{"state", "install"}, {"progress", 2}, {"total", 3}, {"component", 2}},
       "[2/3] 正在安装虚拟化组件，请稍后...", std::nullopt},
      {"install with floating and boolean fields", {{"state", "install"}, {"progress", 1.9}, {"total", true}, {"component", 1}},
       "[1/1] 正在安装Zelbo组件，请稍后...", std::nullopt},
      {"install of an unknown type", {{"state", "install"}, {"progress", 1}, {"total", 1}, {"component", 99}},
       "[1/1] 正在安装Other，请稍后...", std::nullopt},
      {"error 1", {{"state", "error"}, {"error_code", 1}, {"error_message", "json-parse-error"}}, kGeneralError, std::nullopt},
      {"error 2", {{"state", "error"}, {"error_code", 2}, {"error_message", ""}}, kNetworkError, std::nullopt},
      {"error 3", {{"state", "error"}, {"error_code", 3}, {"error_message", "extract file fail"}}, kGeneralError, std::nullopt},
      {"error 4", {{"state", "error"}, {"error_code", 4}, {"error_message", ""}}, kGeneralError, std::nullopt},
      {"error without a text", {{"state", "error"}, {"error_code", 100}, {"error_message", ""}}, "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto update = ReadInstallMessage(c.message);
    ASSERT_TRUE(update.has_value());
    // The label is compared only when the case names one; the 1e300 case checks just the bar.
    if (c.label) {
      ASSERT_TRUE(update->label.has_value());
      EXPECT_EQ(U8(*update->label), *c.label);
    }
    // A case without a bar value requires the update to leave the bar untouched.
    EXPECT_EQ(update->progress, c.bar);
  }
  // Each of these gives no update: unknown states, the state spelled with a capital, a number as
  // state, no state at all, a text progress, and an install without a total.
  const json ignored[] = {
      {{"state", "Complete"}},
      {{"state", "finished"}},
      {{"state", 3}},
      {{"progress", 5}},
      {{"state", "download"}, {"progress", "50"}, {"component", 1}},  // a text where a number belongs
      {{"state", "install"}, {"progress", 1}, {"component", 1}},      // no total
  };
  for (const json& m : ignored) {
    SCOPED_TRACE(m.dump());
    EXPECT_EQ(ReadInstallMessage(m), std::nullopt);
  }
  // Only the lowercase "complete" is accepted, and it yields a completion update.
  EXPECT_EQ(ReadInstallMessage(json{{"state", "complete"}})->kind, NotifyUpdate::Kind::kComplete);
}

// The messages arrive on other threads and change the controls only once the UI thread runs.
TEST_F(MainWindowTest, MessagesFromTheWorkerReachTheControlsThroughTheUiThread) {
  Open();
  // Moves to the installing page, where the label and bar live.
  wnd_->SwitchState(0, 2);
  std::thread worker([&] {
    json download = {{"state", "download"}, {"progress", 42.5}, {"component", 1}};
    wnd_->OnNotify(download);
    json install = {{"state", "install"}, {"progress", 1}, {"total", 3}, {"component", 3}};
    wnd_->OnNotify(install);
  });
  // Read pumps the UI thread's pending messages, applying the two posted updates in the order they
  // were sent.
  worker.join();
  auto label = Read(u"installing_precent_label");
  EXPECT_EQ(U8(label.text), "[1/3] 正在安装Android子系统，请稍后...");
  EXPECT_EQ(Read(u"installing_progress").value, 42);  // the install message leaves the bar
  // Progress text is drawn in opaque black.
  EXPECT_EQ(label.text_color, 0xFF000000u);

  std::thread failing([&] {
    json error = {{"state", "error"}, {"error_code", 2}, {"error_message", "x"}};
    wnd_->OnNotify(error);
  });
  failing.join();
  label = Read(u"installing_precent_label");
  EXPECT_EQ(U8(label.text), kNetworkError);
  // The error text switches the label to a red ARGB colour.
  EXPECT_EQ(label.text_color, 0xFFFF0055u);
  EXPECT_TRUE(Shown(u"installing_card"));  // the error page stays
  // An error leaves ui_state at 2, the installing page.
  EXPECT_EQ(GlobalConfig::Instance().ui_state, 2);
}

TEST_F(MainWindowTest, CompleteShowsTheCompletionPageOnlyFromTheInstallingPage) {
  struct Case {
    int from;
    bool complete_card;  // shown afterwards
    bool start_card;
  };
  // From page 2, complete swaps to the completion card. From 0 or 3, ui_state still becomes 3, but
  // the start card stays shown and the installing card stays hidden.
  const Case cases[] = {{2, true, false}, {0, false, true}, {3, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    Open();
    if (c.from == 2) wnd_->SwitchState(0, 2);
    // Set directly, so the cases for 0 and 3 reach OnNotify with that value without any page
    // switch.
    GlobalConfig::Instance().ui_state = c.from;
    json complete = {{"state", "complete"}};
    wnd_->OnNotify(complete);
    EXPECT_EQ(Shown(u"install_complete_card"), c.complete_card);
    EXPECT_EQ(Shown(u"install_start_card"), c.start_card);
    EXPECT_EQ(Shown(u"main_logo_card"), true);
    EXPECT_FALSE(Shown(u"installing_card"));
    EXPECT_EQ(GlobalConfig::Instance().ui_state, 3);
  }
}

// Each step acts, then checks state, size, cards and images. Opening the custom card grows the
// window from 480 to 580. Each step leaving state 1 gives 464, and later pages keep it, while
// going straight from the start page to installing keeps 480.
TEST_F(MainWindowTest, PagesAndWindowSizes) {
  struct Step {
    const char* what;
    std::function<void(InstallMainWnd&)> act;
    int state;
    win::SIZE size;
    std::vector<std::u16string> shown;
    std::vector<std::u16string> hidden;
    const char* main_card_image;  // the frame's background
    const char* expand_image;     // the expand button's arrow
  };
  auto expand = [this](InstallMainWnd&) { ASSERT_TRUE(Click(u"expand_label")); };
  auto expand_btn = [this](InstallMainWnd&) { ASSERT_TRUE(Click(u"expand_btn")); };
  constexpr char kMainImage[] = "img/bkg_main.png", kCustomImage[] = "img/bkg_custom_install.png";
  constexpr char kDown[] = "img/expand_down_btn.png", kUp[] = "img/expand_up_btn.png";
  // Steps share one window, so each starts where the previous step left it.
  const std::vector<Step> from_custom = {
      {"opened", [](InstallMainWnd&) {}, 0, {664, 480}, {u"main_logo_card", u"install_start_card"},
       {u"custom_install_card", u"carousel_card_0", u"installing_card", u"install_complete_card"}, kMainImage, kDown},
      {"custom card open", expand, 1, {664, 580}, {u"install_start_card", u"custom_install_card"}, {}, kCustomImage,
       kUp},
      {"closed again: 464, not the skin's 480", expand_btn, 0, {664, 464}, {u"install_start_card"},
       {u"custom_install_card"}, kMainImage, kDown},
      {"open again", expand, 1, {664, 580}, {u"custom_install_card"}, {}, kCustomImage, kUp},
      {"same state: nothing", [](InstallMainWnd& w) { w.SwitchState(1, 1); }, 1, {664, 580}, {u"custom_install_card"}, {},
       kCustomImage, kUp},
      // The arrow keeps pointing up: the start card that holds it is hidden from here on.
      {"installing from the custom card", [](InstallMainWnd& w) { w.SwitchState(1, 2); }, 2, {664, 464},
       {u"carousel_card_0", u"carousel_card_1", u"installing_card"},
       {u"main_logo_card", u"install_start_card", u"custom_install_card"}, kMainImage, kUp},
      {"completed", [](InstallMainWnd& w) { w.SwitchState(2, 3); }, 3, {664, 464},
       {u"main_logo_card", u"install_complete_card"}, {u"carousel_card_0", u"carousel_card_1", u"installing_card"},
       kMainImage, kUp},
  };
  Open();
  for (const Step& s : from_custom) {
    SCOPED_TRACE(s.what);
    s.act(*wnd_);
    EXPECT_EQ(GlobalConfig::Instance().ui_state, s.state);
    EXPECT_EQ(WindowSize(), s.size);
    for (const auto& n : s.shown) EXPECT_TRUE(Shown(n)) << U8(n);
    for (const auto& n : s.hidden) EXPECT_FALSE(Shown(n)) << U8(n);
    EXPECT_EQ(U8(Read(u"main_card").bk_image), s.main_card_image);
    EXPECT_EQ(U8(Read(u"expand_btn").bk_image), s.expand_image);
  }
  // The carousel turns every 5 s.
  EXPECT_EQ(DuiLib::testing::TimerInterval(hwnd(), u"installing_card", 1), 5000u);

  // From the start page the window keeps its size.
  Open();
  // The carousel timer, id 1 on the installing card, does not exist until SwitchState(0, 2) starts
  // it.
  EXPECT_FALSE(DuiLib::testing::HasTimer(hwnd(), u"installing_card", 1));
  wnd_->SwitchState(0, 2);
  EXPECT_EQ(WindowSize(), (win::SIZE{664, 480}));
  EXPECT_TRUE(DuiLib::testing::HasTimer(hwnd(), u"installing_card", 1));
  EXPECT_EQ(DuiLib::testing::TimerInterval(hwnd(), u"installing_card", 1), 5000u);
  EXPECT_EQ(U8(Read(u"main_card").bk_image), "img/bkg_main.png");
}

TEST_F(MainWindowTest, CarouselCyclesWithTheTimerAndTheDots) {
  Open();
  wnd_->SwitchState(0, 2);
  // Checks the carousel image and that only the given page's dot, of the four, uses the enabled
  // image.
  auto check = [&](int page) {
    EXPECT_EQ(U8(Read(u"carousel_label").bk_image), "img/carousel_" + std::to_string(page) + ".png");
    for (int i = 0; i < 4; ++i) {
      std::u16string dot = u"carousel_" + sysutil::Utf8ToWide(std::to_string(i)) + u"_btn";
      EXPECT_EQ(U8(Read(dot).bk_image),
                i == page ? "img/carousel_enable_btn.png" : "img/carousel_disable_btn.png") << i;
    }
  };
  // Each tick advances one page modulo 4: ticks 1 to 4 give pages 1, 2, 3 and 0.
  for (int tick = 1; tick <= 4; ++tick) {
    SCOPED_TRACE(tick);
    ASSERT_TRUE(DuiLib::testing::FireTimer(hwnd(), u"installing_card", 1));
    check(tick % 4);
  }
  // A dot click jumps to its page, and the next tick continues from there, to page 3.
  ASSERT_TRUE(Click(u"carousel_2_btn"));
  check(2);
  ASSERT_TRUE(DuiLib::testing::FireTimer(hwnd(), u"installing_card", 1));
  check(3);
  wnd_->SelectCarouselPage(4);  // page 4 is page 0
  check(0);
  // Another timer id changes nothing.
  DuiLib::TNotifyUI other{u"timer", DuiLib::testing::FindControl(hwnd(), u"installing_card"), 2, 0};
  wnd_->Notify(other);
  check(0);
}

TEST_F(MainWindowTest, TermsOptionEnablesTheInstallButtonAndUntickingRestoresIt) {
  Open();
  // The install button starts disabled until the terms option is ticked.
  auto btn = Read(u"install_btn");
  EXPECT_FALSE(btn.enabled);
  ASSERT_TRUE(Click(u"authorize_option"));
  btn = Read(u"install_btn");
  EXPECT_TRUE(btn.enabled);
  EXPECT_EQ(btn.text_color, 0xFFFFFFFFu);
  EXPECT_EQ(U8(btn.image), "img/main_btn_normal.png");
  EXPECT_TRUE(GlobalConfig::Instance().terms_accepted);
  // Unticking reverses the enabled state, the text colour, the image and terms_accepted.
  ASSERT_TRUE(Click(u"authorize_option"));
  btn = Read(u"install_btn");
  EXPECT_FALSE(btn.enabled);
  EXPECT_EQ(btn.text_color, 0xFFA9A9A9u);
  EXPECT_EQ(U8(btn.image), "img/main_btn_disable.png");
  EXPECT_FALSE(GlobalConfig::Instance().terms_accepted);
}

TEST_F(MainWindowTest, MinimiseButtonMinimisesTheWindow) {
  Open();
  ASSERT_TRUE(DuiLib::testing::ReadWindow(hwnd()).has_value());
  EXPECT_FALSE(DuiLib::testing::ReadWindow(hwnd())->minimized);
  // Read through the window state after pumping, since the click only takes effect once messages
  // run.
  ASSERT_TRUE(Click(u"mini_btn"));
  DuiLib::testing::PumpPending();
  auto window = DuiLib::testing::ReadWindow(hwnd());
  ASSERT_TRUE(window.has_value());
  EXPECT_TRUE(window->minimized);
  EXPECT_TRUE(window->visible);  // minimised, not closed
}

// Each terms link opens its own page in the browser, without waiting for it.
TEST_F(MainWindowTest, TermsLinksOpenTheirPages) {
  struct Case {
    const char16_t* link;
    const char* path;
  };
  const Case cases[] = {{u"agreement_label", "/rule/preview/a6cee666-4bff-4b62-b79e-6a0fd5814740"},
                        {u"policy_label", "/document/preview/5a9d7d83b67d4e8eaced5eb5f7f05f6c"}};
  Open();
  // Each click appends one launch line, so the line count must equal the number of links clicked
  // so far.
  std::size_t opened = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.link));
    ASSERT_TRUE(Click(c.link));
    // Launch requests are recorded as JSON lines; a URL kind with wait false means the page opens
    // without waiting.
    auto lines = ReadLines("launches.jsonl");
    ASSERT_EQ(lines.size(), ++opened);
    json launch = json::parse(lines.back());
    EXPECT_EQ(launch["kind"], "url");
    EXPECT_EQ(launch["parameters"], "");
    EXPECT_EQ(launch["wait"], false);
    std::string url = launch["file"];
    ASSERT_EQ(url.rfind("https://", 0), 0u) << url;
    std::size_t path = url.find('/', 8);
    ASSERT_NE(path, std::string::npos) << url;
    EXPECT_GT(path, 8u) << url;  // a host
    EXPECT_EQ(url.substr(path), c.path);
  }
}

// All three options start ticked. Clicking one clears only its own flag, and a second click sets
// it again, so the next case again starts with all on.
TEST_F(MainWindowTest, EachOptionSetsOnlyItsOwnFlag) {
  struct Case {
    const char16_t* option;
    std::atomic<bool> GlobalConfig::*field;
  };
  const Case cases[] = {{u"start_menu_option", &GlobalConfig::create_start_menu_link},
                        {u"desktop_link_option", &GlobalConfig::create_desktop_link},
                        {u"auto_start_option", &GlobalConfig::auto_start}};
  Open();
  // The options sit in the custom card, which must be opened first.
  ASSERT_TRUE(Click(u"expand_label"));
  GlobalConfig& config = GlobalConfig::Instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.option));
    ASSERT_TRUE(Click(c.option));
    // Each other option's flag must stay true while only the clicked one is false.
    for (const Case& other : cases) EXPECT_EQ((config.*other.field).load(), other.option != c.option);
    ASSERT_TRUE(Click(c.option));
    EXPECT_TRUE((config.*c.field).load());
  }
}

TEST_F(MainWindowTest, FolderPickerSetsThePathAndAdvisesAgainstAHardDisk) {
  using Kind = DuiLib::testing::FolderPickerAnswer::Kind;
  struct Case {
    const char* name;
    struct {
      Kind kind;
      const char16_t* path;
    } answer;  // plain values: g++ 12 -O3 misreads a table of strings inside structs
    char16_t ssd_drive;
    std::vector<char16_t> ssd_drives;
    std::string path;                   // the edit afterwards
    std::optional<std::string> advice;  // the box's text
  };
  const std::string untouched = "C:\\Program Files\\Mirovex\\Korvane";
  // The chosen folder gains "\Korvane", and a drive root like "D:\" gives "D:\Korvane" without a
  // doubled backslash. Advice appears only when an SSD drive is set and the chosen letter is not
  // in ssd_drives; "d" and "D" count as different drives. Cancelling or a folder outside the file
  // system leaves the edit at install_dir.
  const Case cases[] = {
      {"a new folder on a hard disk", {Kind::kFolder, u"D:\\apps\\new"}, u'C', {u'C'}, "D:\\apps\\new\\Korvane",
       "该目录位于机械硬盘D盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘C盘，以获得更流畅的体验"},
      {"a drive root", {Kind::kFolder, u"D:\\"}, 0, {}, "D:\\Korvane", std::nullopt},
      {"another solid-state drive", {Kind::kFolder, u"D:\\x"}, u'C', {u'C', u'D'}, "D:\\x\\Korvane", std::nullopt},
      {"the recommended drive", {Kind::kFolder, u"C:\\y"}, u'C', {u'C'}, "C:\\y\\Korvane", std::nullopt},
      {"another case is another drive", {Kind::kFolder, u"d:\\z"}, u'C', {u'C', u'D'}, "d:\\z\\Korvane",
       "该目录位于机械硬盘d盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘C盘，以获得更流畅的体验"},
      {"cancelled", {Kind::kCancel, u""}, u'C', {}, untouched, std::nullopt},
      {"not a file-system folder", {Kind::kNonFileSystem, u""}, u'C', {}, untouched, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlobalConfig& config = GlobalConfig::Instance();
    // Set per case before a fresh window is opened and the picker runs.
    config.ssd_drive = c.ssd_drive;
    config.ssd_drives = c.ssd_drives;
    Open();
    ASSERT_TRUE(Click(u"expand_label"));
    // The picker must be owned by the main window; its answer is the case's kind and path.
    DuiLib::testing::AnswerFolderPicker([&](win::HWND owner) {
      EXPECT_EQ(owner, hwnd());
      return DuiLib::testing::FolderPickerAnswer{c.answer.kind, c.answer.path};
    });
    std::optional<std::string> advice;
    // The advice box has no cancel button, and its confirm button is padded 210, the single-button
    // layout.
    DuiLib::testing::OnModalLoop([&](win::HWND box) {
      advice = U8(DuiLib::testing::ReadControl(box, u"content_label")->text);
      EXPECT_EQ(U8(DuiLib::testing::ReadControl(box, u"title_label")->text), "安装建议");
      EXPECT_FALSE(DuiLib::testing::ReadControl(box, u"cancel_btn")->visible);
      EXPECT_EQ(DuiLib::testing::ReadControl(box, u"confirm_btn")->padding, (win::RECT{210, 0, 0, 0}));
      DuiLib::testing::Click(box, u"confirm_btn");
    });
    ASSERT_TRUE(Click(u"browse_btn"));
    EXPECT_EQ(U8(Read(u"install_path_edit").text), c.path);
    EXPECT_EQ(advice, c.advice);
    if (c.answer.kind == Kind::kFolder) {
      // The chosen folder is expected to exist afterwards, including the new one the picker
      // created.
      EXPECT_TRUE(std::filesystem::is_directory(HostPath(c.answer.path)));
    }
    EXPECT_EQ(U8(GlobalConfig::Instance().install_dir.get()), untouched);  // only the install button sets it
  }
}

TEST_F(MainWindowTest, QuitConfirmationKeepsOrClosesTheWindow) {
  struct Case {
    const char16_t* button;  // in the box
    bool closes;
  };
  // Only confirm closes the main window; cancel and the box's own close leave it open.
  const Case cases[] = {{u"cancel_btn", false}, {u"close_btn", false}, {u"confirm_btn", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.button));
    Open();
    std::vector<std::string> seen;
    // The hook first runs for the main window's own loop, where it clicks close to raise the quit
    // box, and then again for the box.
    DuiLib::testing::OnModalLoop([&](win::HWND box) {
      if (box == hwnd()) {
        ASSERT_TRUE(Click(u"close_btn"));
        return;
      }
      seen.push_back(U8(DuiLib::testing::ReadControl(box, u"title_label")->text));
      seen.push_back(U8(DuiLib::testing::ReadControl(box, u"content_label")->text));
      seen.push_back(U8(DuiLib::testing::ReadControl(box, u"confirm_btn")->text));
      seen.push_back(U8(DuiLib::testing::ReadControl(box, u"cancel_btn")->text));
      EXPECT_FALSE(DuiLib::testing::ReadWindow(hwnd())->enabled);  // modal over its owner
      DuiLib::testing::Click(box, c.button);
      if (!c.closes) wnd_->Close(7);  // ends this test's loop once the box has answered
    });
    // ShowModal returns 1 when confirm closed the window, or 7 from the Close(7) call in the hook.
    win::UINT code = wnd_->ShowModal();
    EXPECT_EQ(code, c.closes ? 1u : 7u);
    EXPECT_EQ(seen, (std::vector<std::string>{"退出安装", "确定要退出安装MirovexZelbo程序吗？", "退出", "取消"}));
  }
}

TEST_F(MainWindowTest, MessageBoxButtonsAndResults) {
  struct Case {
    const char16_t* confirm;
    const char16_t* cancel;
    const char16_t* press;
    int result;
    bool confirm_shown, cancel_shown;
    win::RECT confirm_padding;
  };
  // Show returns 1 for confirm, -1 for cancel and 0 for the box's close. An empty cancel text
  // hides cancel and moves confirm from padding 90 to 210; an empty confirm text hides confirm as
  // well.
  const Case cases[] = {
      {u"退出", u"取消", u"confirm_btn", 1, true, true, {90, 0, 0, 0}},
      {u"退出", u"取消", u"cancel_btn", -1, true, true, {90, 0, 0, 0}},
      {u"退出", u"取消", u"close_btn", 0, true, true, {90, 0, 0, 0}},
      {u"确定", u"", u"confirm_btn", 1, true, false, {210, 0, 0, 0}},
      {u"确定", u"", u"close_btn", 0, true, false, {210, 0, 0, 0}},
      {u"", u"", u"close_btn", 0, false, false, {210, 0, 0, 0}},
  };
  Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(U8(c.confirm) + "/" + U8(c.cancel) + " " + U8(c.press));
    // The box is looked up by its window name while it is open, after the feedback click.
    DuiLib::testing::OnModalLoop([&](win::HWND box) {
      auto confirm = DuiLib::testing::ReadControl(box, u"confirm_btn");
      EXPECT_EQ(confirm->visible, c.confirm_shown);
      EXPECT_EQ(DuiLib::testing::ReadControl(box, u"cancel_btn")->visible, c.cancel_shown);
      EXPECT_EQ(confirm->padding, c.confirm_padding);
      if (c.confirm_shown) {
        EXPECT_EQ(confirm->text, c.confirm);
      }
      // The feedback link leaves the box open.
      EXPECT_TRUE(DuiLib::testing::Click(box, u"feedback_label"));
      EXPECT_NE(DuiLib::testing::FindWindow(u"korvane_install_messagebox"), nullptr);
      EXPECT_TRUE(DuiLib::testing::Click(box, c.press));
    });
    // Show runs its own modal loop, in which the hook answers the box.
    EXPECT_EQ(TinyMessageBox::Show(hwnd(), u"标题", u"很长的内容", c.confirm, c.cancel), c.result);
  }
}

TEST(AppStoreLink, AppIdIsEncodedSoTheLinkStaysOneArgument) {
  struct Case {
    std::string app_id;
    std::uint32_t channel;
    std::string parameters;
  };
  // AppStoreParameters percent-encodes the app id as UTF-8 bytes, including quote, space, colon,
  // backslash, ampersand, equals and hash. The id then stays one pkgname value and the link one
  // quoted argument. The channel prints as an unsigned 32-bit number up to 4294967295, and an
  // empty id gives no parameters.
  const Case cases[] = {
      {"", 2000, ""},
      {"com.mirovex.app", 2000, "\"korvane://client/launchWithPkgName?pkgname=com.mirovex.app&channelId=2000\""},
      {"a\" --install-dir C:\\ \"b", 7,
       "\"korvane://client/launchWithPkgName?pkgname=a%22%20--install-dir%20C%3A%5C%20%22b&channelId=7\""},
      {"x&channelId=1#f", 4294967295u, "\"korvane://client/launchWithPkgName?pkgname=x%26channelId%3D1%23f&channelId=4294967295\""},
      {"应用", 1, "\"korvane://client/launchWithPkgName?pkgname=%E5%BA%94%E7%94%A8&channelId=1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app_id);
    EXPECT_EQ(U8(AppStoreParameters(c.app_id, c.channel)), c.parameters);
  }
}

TEST_F(MainWindowTest, CompletionButtonStartsTheAppStoreAndCloses) {
  // The space in the app id must come out as %20 in the launched link.
  GlobalConfig::Instance().app_id = std::string("com.mirovex.app x");
  GlobalConfig::Instance().channel_id = 2001;
  Open();
  wnd_->SwitchState(0, 2);
  wnd_->SwitchState(2, 3);
  // The completion button is clicked inside ShowModal's loop, which must then end with code 1.
  DuiLib::testing::OnModalLoop([&](win::HWND) { ASSERT_TRUE(Click(u"complete_btn")); });
  EXPECT_EQ(wnd_->ShowModal(), 1u);
  auto lines = ReadLines("launches.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  json launch = json::parse(lines[0]);
  // The store is started from BinDir(1) with the encoded link, without waiting for it.
  EXPECT_EQ(launch["file"], sysutil::WideToUtf8(ProductEnv::Instance().BinDir(1) + u"\\KorvaneStore.exe"));
  EXPECT_EQ(launch["parameters"],
            "\"korvane://client/launchWithPkgName?pkgname=com.mirovex.app%20x&channelId=2001\"");
  EXPECT_EQ(launch["wait"], false);
}

TEST_F(MainWindowTest, AllComponentsInstalledOpensOnTheCompletionPage) {
  // Key files where the product's registry says the components live.
  ASSERT_TRUE(sysutil::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane", u"InstallPath", u"D:\\K"));
  // The key files below sit under InstallPath\Application in a folder named by this version value.
  ASSERT_TRUE(sysutil::WriteRegString(win::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mirovex\\Korvane\\Korvane", u"Version", u"2.0"));
  // With every key file present, the window treats the product as installed.
  for (const char16_t* file : {u"D:\\K\\Application\\2.0\\KorvaneStore.exe", u"D:\\K\\Application\\2.0\\Korvane.exe",
                               u"C:\\Program Files\\KorvaneBox\\KorvaneBox.exe",
                               u"C:\\Program Files\\KorvaneBox\\KorvaneBoxVM.exe", u"D:\\K\\Image\\system.vdi"}) {
    WriteFile(HostPath(file), "x");
  }
  Open();
  // The completion page replaces the start page at creation, with no install run.
  EXPECT_EQ(GlobalConfig::Instance().ui_state, 3);
  EXPECT_TRUE(Shown(u"install_complete_card"));
  EXPECT_TRUE(Shown(u"main_logo_card"));
  EXPECT_FALSE(Shown(u"install_start_card"));
  std::string log = ReadFile(HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane\\korvane_install.log"));
  EXPECT_NE(log.find("InstallMainWnd::InitWindow: korvane already install\n"), std::string::npos);
}

}  // namespace
