// The kit on a real X display (Xvfb, started for this process): windows appear where the
// kit puts them and show what it draws (and what lies beneath through the pixels a
// transparent skin leaves uncovered), and real pointer input (xdotool) goes through the
// kit to clicks, nested modal loops and caption drags.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/duilib/internal/surface.h"
#include "platform/duilib/test_interface.h"
#include "tests/platform/duilib/skin_window.h"
#include "tests/platform/duilib/x_screen.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb.h"

namespace {

using korvane::testing::SkinWindow;
using korvane::testing::WaitUntil;

// The quit confirmation over owner, closed with code when button is clicked.
void MakeQuitBox(SkinWindow& box, win::HWND owner, std::u16string button, win::UINT code, bool visible) {
  box.on_notify = [button, code](SkinWindow& b, DuiLib::TNotifyUI& n) {
    if (n.sType == u"click" && n.pSender->GetName() == button) b.Close(code);
  };
  korvane::testing::CreateMessageBox(box, owner, u"退出安装", u"确定要退出安装MirovexZelbo程序吗？", u"退出", u"取消",
                                     visible);
}

// A program (searched in PATH) with its stderr silenced.
std::unique_ptr<korvane::testing::ChildProcess> Spawn(const std::vector<std::string>& args) {
  auto child = std::make_unique<korvane::testing::ChildProcess>();
  child->Start(args, korvane::testing::ChildIo{{{1, 1}}, {}});
  return child;
}

[[maybe_unused]] auto* const g_xvfb = ::testing::AddGlobalTestEnvironment(new korvane::testing::XvfbEnvironment);

// Closes the window with 999 when a test has not finished in time, so it fails instead of
// hanging.
class Watchdog {
 public:
  explicit Watchdog(DuiLib::WindowImplBase& target)
      : thread_([this, &target] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cv_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) target.Close(999);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

class GuiTest : public korvane::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(korvane::testing::UseEmbeddedSkin());
    ASSERT_TRUE(screen_.connected());
    shots_ = std::string(KORVANE_BINARY_DIR) + "/screenshots";
    std::filesystem::create_directories(shots_);
  }
  void TearDown() override {
    DuiLib::testing::OnModalLoop(nullptr);
    for (auto& child : children_) child->Wait();
    children_.clear();
    MachineTest::TearDown();
  }

  // Pumps the kit until the X window of that name is mapped; its screen rectangle.
  std::optional<win::RECT> WaitShown(const char* name) {
    std::optional<win::RECT> shown;
    WaitUntil(
        [&] {
          DuiLib::testing::PumpPending();
          shown = screen_.MappedWindow(name);
          return shown.has_value();
        },
        std::chrono::seconds(10));
    return shown;
  }

  DuiLib::internal::Surface Grab(const win::RECT& r) { return screen_.Grab(r); }

  // Opaque pixels of the kit's drawing that the screen shows otherwise.
  int Mismatches(win::HWND hwnd, const win::RECT& screen_rect) {
    auto drawn = DuiLib::testing::TakeSnapshot(hwnd);
    DuiLib::internal::Surface shown = Grab(screen_rect);
    int bad = 0;
    for (int y = 0; y < drawn->height; ++y)
      for (int x = 0; x < drawn->width; ++x) {
        std::uint32_t argb = drawn->ArgbAt(x, y);
        if ((argb >> 24) != 255) continue;
        if (Argb(shown.at(x, y)) != argb) ++bad;
      }
    return bad;
  }

  // Waits until the screen shows what the kit drew (the first frame follows the map).
  int SettledMismatches(win::HWND hwnd, const win::RECT& r, const std::string& png) {
    int bad = -1;
    WaitUntil(
        [&] {
          DuiLib::testing::PumpPending();
          bad = Mismatches(hwnd, r);
          return bad == 0;
        },
        std::chrono::seconds(3));
    EXPECT_TRUE(Grab(r).SavePng(png));
    return bad;
  }

  // The pixels of a shown window that its drawing covers less than a quarter, and of those
  // the ones where the screen does not show what lies beneath (beneath(screen point): the
  // colour expected there, or none to leave the pixel out).
  struct Uncovered {
    int checked = 0;
    int wrong = 0;
  };
  Uncovered CheckUncovered(win::HWND hwnd, const win::RECT& r,
                           const std::function<std::optional<std::uint32_t>(win::POINT)>& beneath) {
    auto drawn = DuiLib::testing::TakeSnapshot(hwnd);
    DuiLib::internal::Surface shown = Grab(r);
    Uncovered out;
    for (int y = 0; y < drawn->height; ++y)
      for (int x = 0; x < drawn->width; ++x) {
        if ((drawn->ArgbAt(x, y) >> 24) >= 0x40) continue;
        std::optional<std::uint32_t> want = beneath({r.left + x, r.top + y});
        if (!want) continue;
        ++out.checked;
        out.wrong += Argb(shown.at(x, y)) != *want;
      }
    return out;
  }

  // Waits until the window's uncovered pixels show what lies beneath (none wrong).
  Uncovered SettledUncovered(win::HWND hwnd, const win::RECT& r,
                             const std::function<std::optional<std::uint32_t>(win::POINT)>& beneath) {
    Uncovered u{0, -1};
    WaitUntil(
        [&] {
          DuiLib::testing::PumpPending();
          u = CheckUncovered(hwnd, r, beneath);
          return u.wrong == 0;
        },
        std::chrono::seconds(3));
    return u;
  }

  static std::uint32_t Argb(const DuiLib::internal::Rgba& p) {
    return 0xFF000000u | (std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) | p.b;
  }

  void Xdotool(std::vector<std::string> args, bool wait) {
    args.insert(args.begin(), "xdotool");
    auto xdotool = Spawn(args);
    ASSERT_TRUE(xdotool->started()) << "cannot start xdotool";
    if (wait) {
      EXPECT_EQ(xdotool->Wait().exit_code, 0);
    } else {
      children_.push_back(std::move(xdotool));
    }
  }

  // One click at a point of another program's window on the screen, as a user makes it: the
  // pointer moves there unless it rests there already (the window may have moved under it).
  void ClickOnScreen(const win::RECT& window, win::POINT local) {
    screen_.MovePointer({window.left + local.x, window.top + local.y});
    Xdotool({"click", "1"}, true);
  }

  // The lines of a window in this test's UI trace (machine.json "ui_trace": true), in order,
  // and the newest one (a close included; none before the first).
  std::vector<nlohmann::json> TracedLines(const std::string& window) const {
    std::vector<nlohmann::json> lines;
    for (const std::string& text : ReadLines("ui_trace.jsonl")) {
      nlohmann::json line = nlohmann::json::parse(text, nullptr, false);  // one being written is skipped
      if (!line.is_discarded() && line["window"] == window) lines.push_back(std::move(line));
    }
    return lines;
  }
  std::optional<nlohmann::json> Traced(const std::string& window) const {
    std::vector<nlohmann::json> lines = TracedLines(window);
    if (lines.empty()) return std::nullopt;
    return lines.back();
  }

  // A click in a window of this process: the pointer moves there unless it rests there
  // already, the kit is pumped until the window saw the pointer there, and only then is the
  // button pressed; the press goes out without waiting, for the loop to take in.
  void ClickSeen(win::HWND hwnd, const win::RECT& window, win::POINT local) {
    const int x = window.left + local.x, y = window.top + local.y;
    screen_.MovePointer({x, y});
    ASSERT_TRUE(PumpUntil([&] {
      auto state = DuiLib::testing::ReadWindow(hwnd);
      return state && state->pointer == local;
    }, std::chrono::seconds(30))) << "the window never saw the pointer at " << local.x << "," << local.y;
    Xdotool({"click", "1"}, false);
  }

  // The centre of a shown control, in screen coordinates.
  static std::optional<win::POINT> ControlCentre(win::HWND hwnd, std::u16string_view control) {
    auto window = DuiLib::testing::ReadWindow(hwnd);
    auto c = DuiLib::testing::ReadControl(hwnd, control);
    if (!window || !c || !c->shown) return std::nullopt;
    return win::POINT{window->rect.left + (c->pos.left + c->pos.right) / 2,
                      window->rect.top + (c->pos.top + c->pos.bottom) / 2};
  }

  // Pumps the kit until the condition holds or the limit passes.
  static bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return WaitUntil(
        [&] {
          if (done()) return true;
          DuiLib::testing::PumpPending();
          return false;
        },
        limit, std::chrono::milliseconds(5));
  }

  // One press and release where the pointer rests (no motion at all), sent without waiting so
  // the kit keeps pumping meanwhile.
  void ClickInPlace() { Xdotool({"click", "1"}, false); }

  korvane::testing::XScreen screen_;
  std::string shots_;
  std::vector<std::unique_ptr<korvane::testing::ChildProcess>> children_;
};

TEST_F(GuiTest, MainWindowAppearsCentredShowingWhatTheKitDrew) {
  ASSERT_TRUE(DuiLib::testing::RealDisplay());
  SkinWindow w(u"korvane_install", u"korvan_install_ui.xml");
  korvane::testing::CreateMainWindow(w, true);
  auto shown = WaitShown("korvane_install");
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(*shown, (win::RECT{308, 160, 972, 640}));  // centred on the 1280 x 800 screen
  EXPECT_EQ(DuiLib::testing::ReadWindow(w.GetHWND())->rect, *shown);
  EXPECT_EQ(SettledMismatches(w.GetHWND(), *shown, shots_ + "/xvfb_main_state_0.png"), 0);

  korvane::testing::ShowMainPage(w, 1);  // grows to 664 x 580
  win::RECT taller{308, 160, 972, 740};
  WaitUntil([&] { return WaitShown("korvane_install") == taller; }, std::chrono::seconds(3));
  EXPECT_EQ(WaitShown("korvane_install"), taller);
  EXPECT_EQ(SettledMismatches(w.GetHWND(), taller, shots_ + "/xvfb_main_state_1.png"), 0);
}

// A transparent skin's uncovered pixels (the rounded corners, the margins) are cut out of the
// window: the screen shows what was there before, on each page, also after the window grew.
TEST_F(GuiTest, MainWindowShowsWhatLiesBeneathThroughItsUncoveredPixels) {
  const win::RECT area{308, 160, 972, 740};  // the centred window, as tall as page 1 makes it
  DuiLib::internal::Surface before = Grab(area);
  auto beneath = [&](win::POINT p) -> std::optional<std::uint32_t> {
    return Argb(before.at(p.x - area.left, p.y - area.top));
  };
  SkinWindow w(u"korvane_install", u"korvan_install_ui.xml");
  korvane::testing::CreateMainWindow(w, true);
  auto shown = WaitShown("korvane_install");
  ASSERT_EQ(shown, (win::RECT{308, 160, 972, 640}));
  EXPECT_EQ(SettledMismatches(w.GetHWND(), *shown, shots_ + "/xvfb_main_corners_state_0.png"), 0);
  Uncovered page0 = SettledUncovered(w.GetHWND(), *shown, beneath);
  EXPECT_GT(page0.checked, 2 * 664) << "the skin's margins are uncovered";
  EXPECT_EQ(page0.wrong, 0) << "of " << page0.checked << " uncovered pixels";

  korvane::testing::ShowMainPage(w, 1);  // a taller window, another background
  ASSERT_TRUE(PumpUntil([&] { return screen_.MappedWindow("korvane_install") == area; }, std::chrono::seconds(10)));
  EXPECT_EQ(SettledMismatches(w.GetHWND(), area, shots_ + "/xvfb_main_corners_state_1.png"), 0);
  Uncovered page1 = SettledUncovered(w.GetHWND(), area, beneath);
  EXPECT_GT(page1.checked, 2 * 664);
  EXPECT_EQ(page1.wrong, 0) << "of " << page1.checked << " uncovered pixels";
}

// The quit box over the installing page: around its rounded panel the screen shows the
// carousel picture and the main window beneath, not a frame of the box's own.
TEST_F(GuiTest, BoxOverTheCarouselShowsItThroughItsUncoveredPixels) {
  SkinWindow main_wnd(u"korvane_install", u"korvan_install_ui.xml");
  korvane::testing::CreateMainWindow(main_wnd, true);
  korvane::testing::ShowMainPage(main_wnd, 2);
  win::HWND main_hwnd = main_wnd.GetHWND();
  auto main_rect = WaitShown("korvane_install");
  ASSERT_TRUE(main_rect.has_value());
  ASSERT_EQ(SettledMismatches(main_hwnd, *main_rect, shots_ + "/xvfb_main_state_2.png"), 0);
  auto carousel = DuiLib::testing::ReadControl(main_hwnd, u"carousel_label");
  ASSERT_TRUE(carousel && carousel->shown);
  win::RECT carousel_on_screen{main_rect->left + carousel->pos.left, main_rect->top + carousel->pos.top,
                               main_rect->left + carousel->pos.right, main_rect->top + carousel->pos.bottom};

  SkinWindow box(u"korvane_install_messagebox", u"korvan_install_messagebox.xml");
  MakeQuitBox(box, main_hwnd, u"confirm_btn", 1, false);
  box.CenterWindow();
  Watchdog watchdog(box);
  Uncovered uncovered;
  int over_carousel = 0;
  DuiLib::testing::OnModalLoop([&](win::HWND hwnd) {
    auto r = WaitShown("korvane_install_messagebox");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(SettledMismatches(hwnd, *r, shots_ + "/xvfb_messagebox_alone.png"), 0);
    // Beneath the box: the main window's own drawing (opaque everywhere the box stands).
    auto main_drawn = DuiLib::testing::TakeSnapshot(main_hwnd);
    ASSERT_TRUE(main_drawn.has_value());
    auto owner = [&](win::POINT p) -> std::optional<std::uint32_t> {
      std::uint32_t argb = main_drawn->ArgbAt(p.x - main_rect->left, p.y - main_rect->top);
      if ((argb >> 24) != 0xFF) return std::nullopt;
      return argb;
    };
    uncovered = SettledUncovered(hwnd, *r, owner);
    over_carousel = CheckUncovered(hwnd, *r, [&](win::POINT p) -> std::optional<std::uint32_t> {
      if (!DuiLib::internal::Contains(carousel_on_screen, p)) return std::nullopt;
      return owner(p);
    }).checked;
    EXPECT_TRUE(Grab(*main_rect).SavePng(shots_ + "/xvfb_messagebox_over_carousel.png"));
    box.Close(1);
  });
  EXPECT_EQ(box.ShowModal(), 1u);
  EXPECT_GT(over_carousel, 2 * 464) << "the box's top margin lies over the carousel";
  EXPECT_GT(uncovered.checked, over_carousel);
  EXPECT_EQ(uncovered.wrong, 0) << "of " << uncovered.checked << " uncovered pixels";
}

// A driver follows the machine's UI trace: once a line shows the window grown to its next
// page, the screen shows that page, cut to its new outline, so a click there reaches it.
TEST_F(GuiTest, TraceLineOfAGrownWindowComesOnceTheScreenShowsIt) {
  WriteMachine(R"({"ui_trace": true})");
  SkinWindow w(u"korvane_install", u"korvan_install_ui.xml");
  w.on_notify = [](SkinWindow& win, DuiLib::TNotifyUI& msg) {
    if (msg.sType == u"click" && msg.pSender->GetName() == u"expand_btn") korvane::testing::ShowMainPage(win, 1);
  };
  korvane::testing::CreateMainWindow(w, true);
  ASSERT_TRUE(WaitShown("korvane_install").has_value());
  ASSERT_TRUE(DuiLib::testing::Click(w.GetHWND(), u"expand_btn"));
  std::vector<std::string> lines = ReadLines("ui_trace.jsonl");
  ASSERT_FALSE(lines.empty());
  ASSERT_EQ(nlohmann::json::parse(lines.back())["rect"], nlohmann::json::array({308, 160, 664, 580}));
  EXPECT_EQ(Mismatches(w.GetHWND(), {308, 160, 972, 740}), 0);
}

TEST_F(GuiTest, RealClicksRunTheQuitConfirmationNestedInTheMainLoop) {
  SkinWindow main_wnd(u"korvane_install", u"korvan_install_ui.xml");
  std::vector<win::UINT> answers;
  main_wnd.on_notify = [&](SkinWindow& m, DuiLib::TNotifyUI& msg) {
    if (msg.sType != u"click" || msg.pSender->GetName() != u"close_btn") return;
    SkinWindow box(u"korvane_install_messagebox", u"korvan_install_messagebox.xml");
    MakeQuitBox(box, m.GetHWND(), u"confirm_btn", 1, true);
    answers.push_back(box.ShowModal());
    if (answers.back() == 1) m.Close(1);
  };
  korvane::testing::CreateMainWindow(main_wnd, true);
  Watchdog watchdog(main_wnd);
  int box_mismatches = -1;
  DuiLib::testing::OnModalLoop([&](win::HWND hwnd) {
    if (hwnd == main_wnd.GetHWND()) {
      auto r = WaitShown("korvane_install");
      ASSERT_TRUE(r.has_value());
      ClickSeen(hwnd, *r, {640, 24});  // close_btn
      return;
    }
    auto r = WaitShown("korvane_install_messagebox");
    ASSERT_TRUE(r.has_value());
    box_mismatches = SettledMismatches(hwnd, *r, shots_ + "/xvfb_messagebox.png");
    ClickSeen(hwnd, *r, {262, 190});  // confirm_btn
  });
  EXPECT_EQ(main_wnd.ShowModal(), 1u);
  EXPECT_EQ(answers, std::vector<win::UINT>{1u});
  EXPECT_EQ(box_mismatches, 0);
}

TEST_F(GuiTest, DraggingTheCaptionMovesTheWindow) {
  SkinWindow w(u"korvane_install", u"korvan_install_ui.xml");
  korvane::testing::CreateMainWindow(w, true);
  auto before = WaitShown("korvane_install");
  ASSERT_TRUE(before.has_value());
  Xdotool({"mousemove", "--sync", std::to_string(before->left + 100), std::to_string(before->top + 10),
           "mousedown", "1", "mousemove", "--sync", std::to_string(before->left + 150),
           std::to_string(before->top + 40), "mouseup", "1"},
          true);
  win::RECT want{before->left + 50, before->top + 30, before->right + 50, before->bottom + 30};
  WaitUntil([&] { return WaitShown("korvane_install") == want; }, std::chrono::seconds(3));
  EXPECT_EQ(WaitShown("korvane_install"), want);
  EXPECT_EQ(DuiLib::testing::ReadWindow(w.GetHWND())->rect, want);
}

TEST_F(GuiTest, PreviewProgramRunsTheSkinFromItsOwnResource) {
  WriteMachine(R"({"ui_trace": true})");
  std::string program = std::string(KORVANE_BINARY_DIR) + "/tests/platform/duilib/korvane_skin_preview";
  korvane::testing::ChildProcess preview;  // killed and reaped on every way out of the test
  ASSERT_TRUE(preview.Start({program}));
  // Each window maps where it is made, then moves to the centre of the screen or its owner:
  // clicks wait until the program's trace shows it there (then a pointer resting on the spot
  // has been reported at its place in the window) and the screen does too.
  auto centred = [this](const char* name, win::RECT outer, std::optional<win::RECT>* found) {
    return [this, name, outer, found] {
      std::optional<nlohmann::json> line = Traced(name);
      if (!line || (*line)["event"] == "close") return false;
      const nlohmann::json& t = (*line)["rect"];
      const int w = t[2].get<int>(), h = t[3].get<int>();
      const int x = outer.left + (outer.right - outer.left - w) / 2, y = outer.top + (outer.bottom - outer.top - h) / 2;
      *found = win::RECT{x, y, x + w, y + h};
      return t == nlohmann::json::array({x, y, w, h}) && screen_.MappedWindow(name) == *found;
    };
  };
  std::optional<win::RECT> main_rect, box_rect;
  ASSERT_TRUE(preview.WaitFor(centred("korvane_install", {0, 0, 1280, 800}, &main_rect), std::chrono::seconds(10)));
  ClickOnScreen(*main_rect, {640, 24});  // close_btn asks first
  ASSERT_TRUE(preview.WaitFor(centred("korvane_install_messagebox", *main_rect, &box_rect), std::chrono::seconds(10)))
      << "the click on close_btn was lost";
  ClickOnScreen(*box_rect, {262, 190});  // "退出"
  EXPECT_EQ(preview.Wait(std::chrono::seconds(10)), 1);
}

// The first click on a window that appeared under a resting pointer presses what is under
// the pointer: the user does not have to move first.
TEST_F(GuiTest, FirstClickOnAWindowShownUnderARestingPointerIsTaken) {
  const win::POINT close_at{308 + 640, 160 + 24};  // close_btn of the centred main window
  screen_.MovePointer(close_at);
  SkinWindow w(u"korvane_install", u"korvan_install_ui.xml");
  bool clicked = false;
  w.on_notify = [&](SkinWindow&, DuiLib::TNotifyUI& msg) {
    clicked = clicked || (msg.sType == u"click" && msg.pSender->GetName() == u"close_btn");
  };
  korvane::testing::CreateMainWindow(w, true);
  ASSERT_TRUE(WaitShown("korvane_install").has_value());
  ASSERT_EQ(ControlCentre(w.GetHWND(), u"close_btn"), close_at);
  ClickInPlace();
  EXPECT_TRUE(PumpUntil([&] { return clicked; }, std::chrono::seconds(5)));
}

// A window that moves under the resting pointer (it is resized and centred again, as the
// installer's is between its pages) takes the first click at the pointer's place in it now.
// The trace's first line with the window there already shows the pointer at that place, so a
// driver that clicks once the line is written, without moving the pointer, presses close_btn.
TEST_F(GuiTest, FirstClickAfterTheWindowMovedUnderARestingPointerIsTaken) {
  WriteMachine(R"({"ui_trace": true})");
  SkinWindow w(u"korvane_install", u"korvan_install_ui.xml");
  bool clicked = false;
  w.on_notify = [&](SkinWindow&, DuiLib::TNotifyUI& msg) {
    clicked = clicked || (msg.sType == u"click" && msg.pSender->GetName() == u"close_btn");
  };
  const win::POINT close_at{308 + 640, 168 + 24};  // close_btn once the window is 464 high
  screen_.MovePointer(close_at);
  korvane::testing::CreateMainWindow(w, true);  // centred 480 high: the pointer rests 8 lower in it
  ASSERT_TRUE(PumpUntil([&] { return Traced("korvane_install").has_value(); }, std::chrono::seconds(10)));
  ASSERT_EQ((*Traced("korvane_install"))["pointer"], nlohmann::json::array({640, 32}));
  w.ResizeClient(664, 464);
  w.CenterWindow();
  const nlohmann::json moved_rect = nlohmann::json::array({308, 168, 664, 464});
  std::optional<nlohmann::json> moved;  // the first line there
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (nlohmann::json& line : TracedLines("korvane_install")) {
          if (line["rect"] == moved_rect) {
            moved = std::move(line);
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(5)));
  EXPECT_EQ((*moved)["pointer"], nlohmann::json::array({640, 24})) << "the line ran ahead of the pointer's report";
  EXPECT_EQ(screen_.MappedWindow("korvane_install"), (win::RECT{308, 168, 972, 632}));
  ASSERT_EQ(ControlCentre(w.GetHWND(), u"close_btn"), close_at);
  ClickInPlace();
  EXPECT_TRUE(PumpUntil([&] { return clicked; }, std::chrono::seconds(5)));
}

// After a modal box closes, its owner sees the pointer and takes the first click: with the
// pointer left where the box's button was, and after one move onto the owner's control.
TEST_F(GuiTest, FirstClickOnTheOwnerAfterItsModalBoxClosedIsTaken) {
  SkinWindow main_wnd(u"korvane_install", u"korvan_install_ui.xml");
  std::vector<std::u16string> clicks;
  win::POINT cancel_at{};
  main_wnd.on_notify = [&](SkinWindow& m, DuiLib::TNotifyUI& msg) {
    if (msg.sType != u"click") return;
    clicks.push_back(msg.pSender->GetName());
    if (msg.pSender->GetName() != u"close_btn") return;
    SkinWindow box(u"korvane_install_messagebox", u"korvan_install_messagebox.xml");
    MakeQuitBox(box, m.GetHWND(), u"cancel_btn", 2, true);
    box.ShowModal();
  };
  DuiLib::testing::OnModalLoop([&](win::HWND box) {
    auto r = WaitShown("korvane_install_messagebox");
    ASSERT_TRUE(r.has_value());
    auto cancel = ControlCentre(box, u"cancel_btn");
    ASSERT_TRUE(cancel.has_value());
    cancel_at = *cancel;
    ClickSeen(box, *r, {cancel->x - r->left, cancel->y - r->top});
  });
  korvane::testing::CreateMainWindow(main_wnd, true);
  auto r = WaitShown("korvane_install");
  ASSERT_TRUE(r.has_value());
  win::HWND hwnd = main_wnd.GetHWND();
  auto open_and_cancel_box = [&] {
    clicks.clear();
    ClickSeen(hwnd, *r, {640, 24});  // close_btn: the box opens, its cancel closes it
    EXPECT_TRUE(PumpUntil([&] { return clicks == std::vector<std::u16string>{u"close_btn"} &&
                                       DuiLib::testing::FindWindow(u"korvane_install_messagebox") == nullptr; },
                          std::chrono::seconds(10)));
    clicks.clear();
  };

  // Resting where the box's button was: the owner sees the pointer there without a motion.
  open_and_cancel_box();
  win::POINT local{cancel_at.x - r->left, cancel_at.y - r->top};
  EXPECT_TRUE(PumpUntil([&] { return DuiLib::testing::ReadWindow(hwnd)->pointer == local; }, std::chrono::seconds(5)))
      << "the owner never saw the resting pointer";

  // One move onto the owner's control, one click.
  open_and_cancel_box();
  auto option = ControlCentre(hwnd, u"authorize_option");
  ASSERT_TRUE(option.has_value());
  screen_.MovePointer(*option);
  ClickInPlace();
  EXPECT_TRUE(PumpUntil([&] { return !clicks.empty(); }, std::chrono::seconds(5)));
  EXPECT_EQ(clicks, std::vector<std::u16string>{u"authorize_option"});
}

// A modal box that opens over its owner under the resting pointer takes the first click on
// its button, though the owner saw the pointer last, at other client coordinates.
TEST_F(GuiTest, FirstClickOnABoxShownOverItsOwnerUnderARestingPointerIsTaken) {
  SkinWindow main_wnd(u"korvane_install", u"korvan_install_ui.xml");
  korvane::testing::CreateMainWindow(main_wnd, true);
  auto r = WaitShown("korvane_install");
  ASSERT_TRUE(r.has_value());
  SkinWindow box(u"korvane_install_messagebox", u"korvan_install_messagebox.xml");
  MakeQuitBox(box, main_wnd.GetHWND(), u"confirm_btn", 1, false);
  box.CenterWindow();
  auto confirm = ControlCentre(box.GetHWND(), u"confirm_btn");
  ASSERT_TRUE(confirm.has_value());
  screen_.MovePointer(*confirm);
  win::POINT owner_local{confirm->x - r->left, confirm->y - r->top};
  ASSERT_TRUE(PumpUntil([&] { return DuiLib::testing::ReadWindow(main_wnd.GetHWND())->pointer == owner_local; },
                        std::chrono::seconds(5)));
  Watchdog watchdog(box);
  DuiLib::testing::OnModalLoop([&](win::HWND) {
    ASSERT_TRUE(WaitShown("korvane_install_messagebox").has_value());
    ClickInPlace();
  });
  EXPECT_EQ(box.ShowModal(), 1u);
}

// Boxes closed by real clicks while another thread keeps posting tasks (as the installer's
// worker does): the loop's wake-ups race with the closing windows, and one that arrives for a
// window already gone must not end the process with an X error (this shows at the latest
// when the display is let go, at exit).
TEST_F(GuiTest, BoxesClosedWhileAnotherThreadPostsLeaveTheProcessRunning) {
  SkinWindow main_wnd(u"korvane_install", u"korvan_install_ui.xml");
  korvane::testing::CreateMainWindow(main_wnd, true);
  ASSERT_TRUE(WaitShown("korvane_install").has_value());
  std::atomic<bool> stop{false};
  std::atomic<int> ran{0};
  std::thread poster([&] {
    while (!stop) {
      main_wnd.PostTask([&] { ++ran; });
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  });
  DuiLib::testing::OnModalLoop([&](win::HWND box) {
    auto r = WaitShown("korvane_install_messagebox");
    ASSERT_TRUE(r.has_value());
    ClickSeen(box, *r, {262, 190});  // confirm_btn
  });
  int answered = 0;
  for (int i = 0; i < 12; ++i) {
    SkinWindow box(u"korvane_install_messagebox", u"korvan_install_messagebox.xml");
    MakeQuitBox(box, main_wnd.GetHWND(), u"confirm_btn", 1, false);
    box.CenterWindow();
    answered += box.ShowModal() == 1;
    for (auto& child : children_) child->Wait();
    children_.clear();
  }
  stop = true;
  poster.join();
  EXPECT_EQ(answered, 12);
  EXPECT_GT(ran.load(), 0);
}

// A kit program whose display goes away (the session ends, the server is killed) ends at
// once, saying why, instead of waiting at full speed for a server that is gone.
TEST_F(GuiTest, ProgramWhoseDisplayIsGoneEnds) {
  korvane::testing::ChildProcess server;
  std::string display = korvane::testing::StartXvfb(server);
  ASSERT_FALSE(display.empty()) << "cannot start Xvfb";
  std::string err = machine_dir() + "/preview.err";
  int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  korvane::testing::ChildProcess preview;
  bool started = preview.Start({std::string(KORVANE_BINARY_DIR) + "/tests/platform/duilib/korvane_skin_preview"},
                               korvane::testing::ChildIo{{{fd, 2}}, {"DISPLAY=" + display}});
  ::close(fd);
  ASSERT_TRUE(started);
  {
    korvane::testing::XScreen screen(display.c_str());  // let go before the server goes
    ASSERT_TRUE(screen.connected());
    ASSERT_TRUE(preview.WaitFor([&] { return screen.MappedWindow("korvane_install").has_value(); },
                                std::chrono::seconds(10)));
  }
  server.Terminate(std::chrono::seconds(10));
  EXPECT_EQ(preview.Wait(std::chrono::seconds(10)), 1);
  EXPECT_NE(ReadFile(err).find("window kit: the display is gone; ending\n"), std::string::npos) << ReadFile(err);
}

}  // namespace
