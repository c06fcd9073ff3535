// The window kit headless (SDL's offscreen driver): layout, hit-testing and notifications,
// the looks under the mouse, timers, modal loops and posts, window operations, and the
// folder picker.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/duilib/duilib.h"
#include "platform/duilib/internal/surface.h"
#include "platform/duilib/test_interface.h"
#include "platform/text.h"
#include "tests/platform/duilib/skin_window.h"
#include "tests/support/machine_fixture.h"

namespace {

using DuiLib::testing::Click;
using DuiLib::testing::ClickAt;
using DuiLib::testing::ReadControl;
using DuiLib::testing::ReadWindow;
using korvane::testing::Notification;
using korvane::testing::SkinWindow;

// Every expected rectangle below comes from this skin. The 300x200 client is stacked top to
// bottom, each child's top padding adds to the running y, and one hidden button takes no room. The
// filler, which has no height, gets what the fixed heights leave. Its text is marked with
// resourcetext="false" so the window is never asked for it.
constexpr char16_t kSkin[] = uR"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,200" maxinfo="300,260" caption="0,0,0,30">
  <Font id="0" name="微软雅黑" size="14"/>
  <VerticalLayout name="root">
    <HorizontalLayout name="header" height="30">
      <Button name="caption_btn" width="20" height="20" padding="270,5,0,0"/>
    </HorizontalLayout>
    <Button name="enabled_btn" width="100" height="30" padding="10,10,0,0" text="ok" normalimage="n" hotimage="h" pushedimage="p"/>
    <Button name="disabled_btn" width="100" height="30" padding="10,5,0,0" enabled="false" normalimage="n" hotimage="h" disabledimage="d"/>
    <Button name="hidden_btn" width="100" height="30" padding="10,5,0,0" visible="false"/>
    <HorizontalLayout name="row" height="40" padding="0,5,0,0">
      <Edit name="edit" width="200" padding="10,0,0,0"/>
      <Button name="float_btn" float="true" pos="150,5,200,35"/>
      <Option name="opt" width="16" height="16" padding="10,0,0,0" selected="false"/>
    </HorizontalLayout>
    <Label name="filler" text="not queried" resourcetext="false"/>
    <Progress name="bar" height="4" min="0" max="10" value="20"/>
  </VerticalLayout>
</Window>)";

// A 100x50 skin with one 40x20 button, used as the second or owned window in the modal and
// centring tests.
constexpr char16_t kSmallSkin[] = uR"(<Window size="100,50"><VerticalLayout>
  <Button name="btn" width="40" height="20"/></VerticalLayout></Window>)";

// Fixture for every kit test. It opens windows from skin strings and reads the click notifications
// they collect.
class KitTest : public korvane::testing::MachineTest {
 protected:
  // The modal-loop hook and the folder-picker answer are process-wide, so both are cleared here. A
  // hook set in one test would otherwise run inside the next test's loops.
  void TearDown() override {
    DuiLib::testing::OnModalLoop(nullptr);
    DuiLib::testing::AnswerFolderPicker(nullptr);
    MachineTest::TearDown();
  }

  // Creates the window at (x, y) with a zero width and height, so the size comes from the skin:
  // kSkin gives {100, 50, 400, 250}. An owned, hidden box is opened with visible = false and an
  // owner.
  std::unique_ptr<SkinWindow> Open(std::u16string_view skin = kSkin, win::HWND owner = nullptr,
                                   bool visible = true, int x = 100, int y = 50) {
    auto w = std::make_unique<SkinWindow>(u"kit_test", std::u16string(skin));
    w->Create(owner, u"kit_test", win::WS_POPUP | (visible ? win::WS_VISIBLE : 0), 0, x, y, 0, 0);
    EXPECT_NE(w->GetHWND(), nullptr);
    return w;
  }

  // Keeps only "click" notifications, in order, as sender names. Timer and other types are
  // dropped.
  static std::vector<std::u16string> Clicks(const SkinWindow& w) {
    std::vector<std::u16string> out;
    for (const Notification& n : w.notifications)
      if (n.type == u"click") out.push_back(n.sender);
    return out;
  }

  // Runs the layout first so that GetPos reflects any visibility change made since the last pass.
  // For enabled_btn, {10, 40, 110, 70} gives (60, 55).
  static win::POINT Centre(SkinWindow& w, std::u16string_view name) {
    w.pm().UpdateLayout();
    win::RECT r = w.Find(name)->GetPos();
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
};

TEST_F(KitTest, LayoutStacksPaddingFixedSizesSharedRestAndFloats) {
  auto w = Open();
  struct Case {
    const char16_t* name;
    win::RECT pos;
  } cases[] = {
      {u"root", {0, 0, 300, 200}},
      {u"header", {0, 0, 300, 30}},
      {u"caption_btn", {270, 5, 290, 25}},
      {u"enabled_btn", {10, 40, 110, 70}},
      {u"disabled_btn", {10, 75, 110, 105}},
      {u"row", {0, 110, 300, 150}},  // the hidden button takes no room
      {u"edit", {10, 110, 210, 150}},
      {u"float_btn", {150, 115, 200, 145}},  // relative to the row, taking no room in it
      {u"opt", {220, 110, 236, 126}},
      {u"filler", {0, 150, 300, 196}},  // what the fixed ones leave
      {u"bar", {0, 196, 300, 200}},
  };
  // Traced from kSkin: enabled_btn starts at 30 + 10 = 40. disabled_btn starts at 70 + 5 = 75. row
  // starts at 105 + 5 = 110. opt sits after the edit at 210 + 10 = 220. filler gets 200 - 150 - 4
  // = 46 pixels. float_btn's pos is offset by the row's top, 110, so 5..35 becomes 115..145.
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.name));
    auto state = ReadControl(w->GetHWND(), c.name);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->pos, c.pos);
  }
  // The skin asks for value 20 with max 10, and the stored value is clamped to 10.
  EXPECT_EQ(ReadControl(w->GetHWND(), u"bar")->value, 10);  // kept within max
}

// Click returns whether hit-testing found the control, not whether a notification was sent. The
// disabled button is found but sends nothing, and the hidden one is not found at all.
TEST_F(KitTest, ClickNotifiesOnlyEnabledShownControlsFoundByHitTesting) {
  auto w = Open();
  win::HWND h = w->GetHWND();
  EXPECT_TRUE(Click(h, u"enabled_btn"));
  EXPECT_TRUE(Click(h, u"disabled_btn"));
  EXPECT_FALSE(Click(h, u"hidden_btn"));
  // float_btn's centre (175, 130) also lies inside the edit {10, 110, 210, 150}, so this checks
  // that the floating control is hit first.
  EXPECT_TRUE(ClickAt(h, Centre(*w, u"float_btn")));  // over the edit: the float wins
  win::POINT where = Centre(*w, u"enabled_btn");
  w->Find(u"enabled_btn")->SetVisible(false);
  // The old centre (60, 55) is still clicked after the button is hidden. Only enabled_btn's first
  // click and float_btn's click may appear in the list below.
  EXPECT_TRUE(ClickAt(h, where));  // nothing there any more
  EXPECT_EQ(Clicks(*w), (std::vector<std::u16string>{u"enabled_btn", u"float_btn"}));
  ASSERT_EQ(w->notifications.size(), 2u);
  EXPECT_EQ(w->notifications[0].type, u"click");
}

TEST_F(KitTest, OptionReportsTheClickBeforeItFlips) {
  auto w = Open();
  std::vector<bool> seen;
  // Reads the option's state while its click notification is handled. The recorded false, true
  // shows the notification arrives before the selection toggles.
  w->on_notify = [&](SkinWindow& win, DuiLib::TNotifyUI& msg) {
    if (msg.sType == u"click") seen.push_back(static_cast<DuiLib::COptionUI*>(win.Find(u"opt"))->IsSelected());
  };
  Click(w->GetHWND(), u"opt");
  EXPECT_TRUE(ReadControl(w->GetHWND(), u"opt")->selected);
  Click(w->GetHWND(), u"opt");
  EXPECT_FALSE(ReadControl(w->GetHWND(), u"opt")->selected);
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
}

// Each step acts, then checks the button's hot and pushed flags and its chosen image. (200, 180)
// lies in the filler, clear of every button.
TEST_F(KitTest, HotAndPushedLooksFollowTheMouse) {
  auto w = Open();
  win::HWND h = w->GetHWND();
  win::POINT on = Centre(*w, u"enabled_btn");
  win::POINT off{200, 180};
  struct Step {
    const char* what;
    bool (*act)(win::HWND, win::POINT);
    win::POINT at;
    bool hot, pushed;
    const char16_t* image;
  } steps[] = {
      {"move over", DuiLib::testing::MouseMove, on, true, false, u"h"},
      {"press", DuiLib::testing::MouseDown, on, true, true, u"p"},
      {"move away while held", DuiLib::testing::MouseMove, off, false, true, u"n"},
      {"back while held", DuiLib::testing::MouseMove, on, true, true, u"p"},
      {"release over it", DuiLib::testing::MouseUp, on, true, false, u"h"},
      {"leave", DuiLib::testing::MouseMove, off, false, false, u"n"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act(h, s.at);
    auto state = ReadControl(h, u"enabled_btn");
    EXPECT_EQ(state->hot, s.hot);
    EXPECT_EQ(state->pushed, s.pushed);
    EXPECT_EQ(state->image, s.image);
  }
  // Of the six steps, only "release over it" ends a press over the button, so exactly one click is
  // expected.
  EXPECT_EQ(Clicks(*w), std::vector<std::u16string>{u"enabled_btn"});
  // Released away from the button: no click.
  DuiLib::testing::MouseDown(h, on);
  // Pressed over the button and released at (200, 180): the click count stays at one.
  DuiLib::testing::MouseUp(h, off);
  EXPECT_EQ(Clicks(*w).size(), 1u);
  // A disabled button never turns hot and shows its disabled image.
  DuiLib::testing::MouseMove(h, Centre(*w, u"disabled_btn"));
  // The disabled button uses "d" whether hot or not, and its hot flag stays false even with the
  // mouse over it.
  EXPECT_FALSE(ReadControl(h, u"disabled_btn")->hot);
  EXPECT_EQ(ReadControl(h, u"disabled_btn")->image, u"d");
}

TEST_F(KitTest, EnabledEditTakesTypedTextDisabledOneDoesNot) {
  auto w = Open();
  win::HWND h = w->GetHWND();
  // The click gives the edit keyboard focus; typed text goes to the focused control.
  Click(h, u"edit");
  DuiLib::testing::TypeText(h, "ab");
  DuiLib::testing::TypeText(h, "安装");
  // Backspace removes one UTF-16 character, the last of the four typed, leaving three.
  DuiLib::testing::PressBackspace(h);
  EXPECT_EQ(ReadControl(h, u"edit")->text, u"ab安");
  EXPECT_TRUE(Clicks(*w).empty());  // edits send no click
  // Once disabled, the edit keeps focus but ignores input, so "x" is not appended.
  w->Find(u"edit")->SetEnabled(false);
  DuiLib::testing::TypeText(h, "x");
  EXPECT_EQ(ReadControl(h, u"edit")->text, u"ab安");
}

// Timers are keyed by control and id. Setting the same pair again replaces the period rather than
// adding a timer.
TEST_F(KitTest, TimerSendsItsIdFromItsControlUntilKilled) {
  auto w = Open();
  win::HWND h = w->GetHWND();
  DuiLib::CControlUI* card = w->Find(u"row");
  EXPECT_TRUE(w->pm().SetTimer(card, 1, 5000));
  EXPECT_EQ(DuiLib::testing::TimerInterval(h, u"row", 1), 5000u);
  EXPECT_TRUE(w->pm().SetTimer(card, 1, 6000));  // restarts with the new period, stays one timer
  EXPECT_EQ(DuiLib::testing::TimerInterval(h, u"row", 1), 6000u);
  EXPECT_EQ(DuiLib::testing::TimerInterval(h, u"row", 2), std::nullopt);
  card->SetVisible(false);                       // hidden controls keep ticking
  EXPECT_TRUE(DuiLib::testing::FireTimer(h, u"row", 1));
  // Id 2 was never set, so firing it reports false and sends nothing. Exactly one notification is
  // left to check.
  EXPECT_FALSE(DuiLib::testing::FireTimer(h, u"row", 2));
  ASSERT_EQ(w->notifications.size(), 1u);
  EXPECT_EQ(w->notifications[0].type, u"timer");
  EXPECT_EQ(w->notifications[0].sender, u"row");
  EXPECT_EQ(w->notifications[0].wparam, 1u);
  EXPECT_TRUE(w->pm().KillTimer(card, 1));
  // A second KillTimer on the same pair returns false because the timer is already gone.
  EXPECT_FALSE(w->pm().KillTimer(card, 1));
  EXPECT_FALSE(DuiLib::testing::HasTimer(h, u"row", 1));
  EXPECT_EQ(DuiLib::testing::TimerInterval(h, u"row", 1), std::nullopt);
  EXPECT_FALSE(DuiLib::testing::FireTimer(h, u"row", 1));
}

TEST_F(KitTest, ModalLoopDeliversDueTimerTicks) {
  auto w = Open();
  // The control is hidden to show that a hidden control's timer is still served by the modal loop.
  w->Find(u"row")->SetVisible(false);
  // A 1 ms period is due almost at once, so the loop's first ticks end it through Close(7).
  w->pm().SetTimer(w->Find(u"row"), 3, 1);
  w->on_notify = [](SkinWindow& win, DuiLib::TNotifyUI& msg) {
    if (msg.sType == u"timer" && msg.wParam == 3) win.Close(7);
  };
  EXPECT_EQ(w->ShowModal(), 7u);
}

// A Close issued before ShowModal is remembered. ShowModal then returns that code without waiting,
// and the window handle is cleared.
TEST_F(KitTest, CloseRequestedBeforeTheLoopIsKept) {
  auto w = Open();
  w->Close(5);
  EXPECT_EQ(w->ShowModal(), 5u);
  EXPECT_EQ(w->GetHWND(), nullptr);
  EXPECT_EQ(w->ShowModal(), 5u);  // a closed window returns its code again
}

TEST_F(KitTest, CloseRequestedWhileCreatingIsKept) {
  SkinWindow w(u"kit_test", kSkin);
  // on_init runs during Create, so the close is requested before Create returns and is still
  // honoured by the later ShowModal.
  w.on_init = [](SkinWindow& win) { win.Close(1); };
  w.Create(nullptr, u"kit_test", win::WS_POPUP | win::WS_VISIBLE, 0, 0, 0, 0, 0);
  EXPECT_EQ(w.ShowModal(), 1u);
}

// Records each handle passed to OnFinalMessage, so a test can check that it ran once, for the
// right window.
class FinalWindow : public SkinWindow {
 public:
  FinalWindow() : SkinWindow(u"kit_test", kSkin) {}
  void OnFinalMessage(win::HWND hwnd) override { finals.push_back(hwnd); }
  std::vector<win::HWND> finals;
};

TEST_F(KitTest, SystemCloseEndsTheLoopWithCodeZero) {
  FinalWindow w;
  win::HWND h = w.Create(nullptr, u"kit_test", win::WS_POPUP | win::WS_VISIBLE, 0, 0, 0, 0, 0);
  // The hook runs once the loop has started. A close from the system menu ends the loop with code
  // 0.
  DuiLib::testing::OnModalLoop([](win::HWND hwnd) { DuiLib::testing::CloseFromSystem(hwnd); });
  EXPECT_EQ(w.ShowModal(), 0u);
  EXPECT_EQ(w.finals, std::vector<win::HWND>{h});
  // After the final message neither the handle nor a lookup by "kit_test" finds a window.
  EXPECT_FALSE(ReadWindow(h).has_value());
  EXPECT_EQ(DuiLib::testing::FindWindow(u"kit_test"), nullptr);
}

TEST_F(KitTest, CloseFromAnotherThreadEndsTheLoop) {
  auto w = Open();
  std::thread closer;
  // Close is called from a second thread while the UI thread sits in the loop. It must wake the
  // loop. The thread captures w by reference, so it is joined only after ShowModal returns.
  DuiLib::testing::OnModalLoop([&](win::HWND) { closer = std::thread([&] { w->Close(9); }); });
  EXPECT_EQ(w->ShowModal(), 9u);
  closer.join();
}

TEST_F(KitTest, TasksPostedFromAnotherThreadRunOnTheUiThreadInOrder) {
  auto w = Open();
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  std::thread worker;
  // The worker posts 100 tasks and then a closing task. The loop must run them in posting order,
  // and the close comes last, so all 100 have run before ShowModal returns.
  DuiLib::testing::OnModalLoop([&](win::HWND) {
    worker = std::thread([&] {
      for (int i = 0; i < 100; ++i)
        w->PostTask([&, i] {
          ran.push_back(i);
          threads.push_back(std::this_thread::get_id());
        });
      w->PostTask([&] { w->Close(2); });
    });
  });
  EXPECT_EQ(w->ShowModal(), 2u);
  worker.join();
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
  // Every task ran on the thread that called ShowModal, not on the worker.
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(KitTest, TaskForAClosedWindowIsDropped) {
  auto w = Open();
  auto other = Open(kSmallSkin);
  bool ran = false;
  // Posted before the close, so this task is run when the queue is next pumped.
  w->PostTask([&] { ran = true; });
  w->Close(0);
  w->PostTask([&] { ran = true; });  // queued behind the close
  EXPECT_EQ(w->ShowModal(), 0u);
  // After the window is closed, PostTask refuses new tasks and returns false.
  EXPECT_FALSE(w->PostTask([&] { ran = true; }));
  other->Close(0);
  // The other window's loop pumps the shared queue. This runs the first task, while the one queued
  // behind the close is dropped.
  other->ShowModal();  // runs whatever is still queued
  EXPECT_TRUE(ran);    // the first task ran before the close
  ran = false;
  // Posting to the closed window again: pumping does not run the task.
  w->PostTask([&] { ran = true; });
  DuiLib::testing::PumpPending();
  EXPECT_FALSE(ran);
}

// The owner's loop clicks enabled_btn. Its handler opens an owned box and runs the box's loop
// nested inside the click. The hook then runs again for the box, so its else branch observes the
// owner from inside the nested loop.
TEST_F(KitTest, NestedLoopDisablesTheOwnerAndReturnsToIt) {
  auto owner = Open();
  std::unique_ptr<SkinWindow> box;
  win::UINT box_result = 0;
  bool owner_enabled_inside = true;
  std::size_t owner_clicks_inside = 0;
  owner->on_notify = [&](SkinWindow& o, DuiLib::TNotifyUI& msg) {
    if (msg.sType == u"click" && msg.pSender->GetName() == u"enabled_btn") {
      // The timer belongs to the owner, but the only loop running while the box is open is the
      // box's. Its tick proves that loop serves every window's timers.
      o.pm().SetTimer(o.Find(u"row"), 4, 1);
      box = Open(kSmallSkin, o.GetHWND(), false);
      box_result = box->ShowModal();
      // The box returns 3, so the owner closes with 3 + 10 = 13.
      o.Close(box_result + 10);
    }
    // The owner's timer is served by the box's loop; it closes the box.
    if (msg.sType == u"timer" && box) box->Close(3);
  };
  DuiLib::testing::OnModalLoop([&](win::HWND hwnd) {
    if (hwnd == owner->GetHWND()) {
      Click(hwnd, u"enabled_btn");
    } else {
      // Reached only inside the box's loop, where the owner is expected to be disabled.
      owner_enabled_inside = ReadWindow(owner->GetHWND())->enabled;
      std::size_t before = Clicks(*owner).size();
      Click(owner->GetHWND(), u"enabled_btn");  // a disabled owner takes no input
      owner_clicks_inside = Clicks(*owner).size() - before;
    }
  });
  EXPECT_EQ(owner->ShowModal(), 13u);
  EXPECT_EQ(box_result, 3u);
  EXPECT_FALSE(owner_enabled_inside);
  EXPECT_EQ(owner_clicks_inside, 0u);
}

// Even when the box closes at once, the owner is enabled again after its loop.
TEST_F(KitTest, OwnerIsEnabledAgainAfterTheNestedLoop) {
  auto owner = Open();
  auto box = Open(kSmallSkin, owner->GetHWND(), false);
  box->Close(1);
  EXPECT_EQ(box->ShowModal(), 1u);
  EXPECT_TRUE(ReadWindow(owner->GetHWND())->enabled);
}

TEST_F(KitTest, CentresOnTheOwnerElseOnTheWorkArea) {
  auto owner = Open(kSkin, nullptr, true, 100, 100);
  auto box = Open(kSmallSkin, owner->GetHWND(), false);
  box->CenterWindow();
  // The owner {100, 100, 400, 300} has centre (250, 200). A 100x50 box then goes to 250 - 50 = 200
  // and 200 - 25 = 175.
  EXPECT_EQ(ReadWindow(box->GetHWND())->rect, (win::RECT{200, 175, 300, 225}));
  auto lone = Open(kSmallSkin, nullptr, false, 0, 0);
  lone->CenterWindow();
  // With no owner, centring uses the machine's screen: (1920 - 100) / 2 = 910 and (1080 - 50) / 2
  // = 515.
  EXPECT_EQ(ReadWindow(lone->GetHWND())->rect, (win::RECT{910, 515, 1010, 565}));  // 1920 x 1080
  WriteMachine(R"({"screen": {"width": 800, "height": 600}})");
  lone->CenterWindow();
  // After the machine description changes to 800x600, the next call uses it: (800 - 100) / 2 = 350
  // and (600 - 50) / 2 = 275.
  EXPECT_EQ(ReadWindow(lone->GetHWND())->rect, (win::RECT{350, 275, 450, 325}));
}

TEST_F(KitTest, ResizeClientKeepsTheCornerRelaysOutAndStopsAtMaxinfo) {
  auto w = Open();
  win::HWND h = w->GetHWND();
  w->ResizeClient(300, 180);
  // Resizing keeps the top-left at (100, 50). The filler shrinks from 46 to 26 pixels, 180 - 150 -
  // 4, and the bar moves up to 176.
  EXPECT_EQ(ReadWindow(h)->rect, (win::RECT{100, 50, 400, 230}));
  EXPECT_EQ(ReadControl(h, u"filler")->pos, (win::RECT{0, 150, 300, 176}));
  EXPECT_EQ(ReadControl(h, u"bar")->pos, (win::RECT{0, 176, 300, 180}));
  w->ResizeClient(400, 400);
  // 400x400 is clamped to the skin's maxinfo of 300x260, so the window ends at (400, 310).
  EXPECT_EQ(ReadWindow(h)->rect, (win::RECT{100, 50, 400, 310}));
  auto snap = DuiLib::testing::TakeSnapshot(h);
  EXPECT_EQ(snap->width, 300);
  EXPECT_EQ(snap->height, 260);
}

// Minimise and restore both go through WM_SYSCOMMAND, the path used by a minimise button's
// handler.
TEST_F(KitTest, MinimiseAndRestoreBySystemCommand) {
  auto w = Open();
  w->SendMessage(win::WM_SYSCOMMAND, win::SC_MINIMIZE);
  EXPECT_TRUE(ReadWindow(w->GetHWND())->minimized);
  w->SendMessage(win::WM_SYSCOMMAND, win::SC_RESTORE);
  EXPECT_FALSE(ReadWindow(w->GetHWND())->minimized);
}

TEST_F(KitTest, CaptionAreaDragsTheWindowButItsButtonsStillClick) {
  auto w = Open();
  win::HWND h = w->GetHWND();
  // The caption is the skin's top 30 pixels. A drag from (5, 5) to (35, 25) moves the window by
  // (30, 20), from {100, 50, 400, 250} to {130, 70, 430, 270}. The later drags start on
  // caption_btn or below the caption, so the rectangle stays there.
  struct Drag {
    const char* what;
    win::POINT from, to;
    win::RECT after;
  } drags[] = {
      {"caption drags", {5, 5}, {35, 25}, {130, 70, 430, 270}},
      {"caption button does not drag", {280, 15}, {250, 40}, {130, 70, 430, 270}},
      {"below the caption does not drag", {150, 180}, {180, 190}, {130, 70, 430, 270}},
  };
  for (const Drag& d : drags) {
    SCOPED_TRACE(d.what);
    DuiLib::testing::MouseDown(h, d.from);
    DuiLib::testing::MouseMove(h, d.to);
    DuiLib::testing::MouseUp(h, d.to);
    EXPECT_EQ(ReadWindow(h)->rect, d.after);
  }
  // The button inside the caption area still takes clicks, while the drags above sent none.
  Click(h, u"caption_btn");
  EXPECT_EQ(Clicks(*w), std::vector<std::u16string>{u"caption_btn"});
}

class QueryingWindow : public SkinWindow {
 public:
  explicit QueryingWindow(std::u16string skin) : SkinWindow(u"kit_test", std::move(skin)) {}
  // Answers marked texts as "[type]text", so a test can tell which texts were queried and with
  // which element type.
  std::optional<std::u16string> QueryControlText(std::u16string_view text,
                                                 std::u16string_view type) override {
    return u"[" + std::u16string(type) + u"]" + std::u16string(text);
  }
  // Records each element name the builder did not know. Only "Fancy" gets a control, a label.
  std::unique_ptr<DuiLib::CControlUI> CreateControl(std::u16string_view name) override {
    offered.push_back(std::u16string(name));
    if (name == u"Fancy") return std::make_unique<DuiLib::CLabelUI>();
    return nullptr;
  }
  std::vector<std::u16string> offered;
};

TEST_F(KitTest, BuilderAsksTheWindowForMarkedTextsAndUnknownElements) {
  QueryingWindow w(uR"(<Window size="100,100"><VerticalLayout>
      <Label name="marked" text="a" resourcetext="true"/>
      <Label name="plain" text="b"/>
      <Fancy name="fancy"><Button name="inside_fancy"/></Fancy>
      <Gizmo name="gizmo"><Button name="inside_gizmo"/></Gizmo>
    </VerticalLayout></Window>)");
  w.Create(nullptr, u"kit_test", win::WS_POPUP, 0, 0, 0, 0, 0);
  // Only the label marked with resourcetext="true" goes through QueryControlText, and its element
  // type is passed along.
  EXPECT_EQ(w.Find(u"marked")->GetText(), u"[Label]a");
  EXPECT_EQ(w.Find(u"plain")->GetText(), u"b");
  // Unknown elements are offered in document order. The buttons nested inside them are not
  // offered, since Button is known.
  EXPECT_EQ(w.offered, (std::vector<std::u16string>{u"Fancy", u"Gizmo"}));
  ASSERT_NE(w.Find(u"fancy"), nullptr);
  EXPECT_EQ(w.Find(u"fancy")->GetClass(), u"Label");
  EXPECT_EQ(w.Find(u"inside_fancy"), nullptr);  // a label holds no controls
  // Gizmo got no control, so neither it nor its child appears in the tree.
  EXPECT_EQ(w.Find(u"gizmo"), nullptr);
  EXPECT_EQ(w.Find(u"inside_gizmo"), nullptr);
}

TEST_F(KitTest, MissingOrBrokenSkinGivesAnEmptyWindowOfTheGivenSize) {
  struct Case {
    const char* what;
    std::u16string skin;
  } cases[] = {
      {"missing file", u"no_such_skin.xml"},
      {"not XML", u"<Window size=\"10,10\"><VerticalLayout></Window>"},
      {"no Window element", u"<Dialog><VerticalLayout/></Dialog>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SkinWindow w(u"kit_test", c.skin);
    // Without a usable skin, the size passed to Create is used instead: (10, 20) plus 120x80 gives
    // {10, 20, 130, 100}.
    win::HWND h = w.Create(nullptr, u"kit_test", win::WS_POPUP, 0, 10, 20, 120, 80);
    EXPECT_EQ(w.pm().GetRoot(), nullptr);
    EXPECT_EQ(ReadWindow(h)->rect, (win::RECT{10, 20, 130, 100}));
  }
}

TEST_F(KitTest, SkinFilesComeFromTheResourceFolderOrTheArchive) {
  DuiLib::internal::Surface red(8, 8);
  // Fills an 8x8 surface with opaque red in ARGB form and saves it as the folder skin's background
  // image.
  red.Clear(0xFFFF0000);
  std::filesystem::create_directories(HostPath(u"C:\\skin\\img"));
  ASSERT_TRUE(red.SavePng(HostPath(u"C:\\skin\\img\\red.png")));
  WriteFile(HostPath(u"C:\\skin\\folder.xml"),
            R"(<Window size="40,20"><VerticalLayout name="body" bkimage="img/red.png"/></Window>)");
  DuiLib::CPaintManagerUI::SetResourcePath(u"C:\\skin\\");
  DuiLib::CPaintManagerUI::SetResourceKind(DuiLib::ResourceKind::kFolder);
  auto from_folder = Open(u"folder.xml");
  ASSERT_NE(from_folder->Find(u"body"), nullptr);
  // (20, 10) lies outside the image's own 8x8 area, so it is red only if the background covers the
  // 40x20 body beyond the image's size.
  EXPECT_EQ(DuiLib::testing::TakeSnapshot(from_folder->GetHWND())->ArgbAt(20, 10), 0xFFFF0000u);
  // An archive that cannot be read leaves windows without controls.
  const char not_a_zip[] = "not a zip";
  DuiLib::CPaintManagerUI::SetResourceKind(DuiLib::ResourceKind::kZipInResource);
  // Unreadable archive bytes: loads fail, and the same skin name now gives a window with no root
  // control.
  DuiLib::CPaintManagerUI::SetResourceZip(not_a_zip, sizeof not_a_zip);
  EXPECT_EQ(DuiLib::CPaintManagerUI::LoadResourceFile(u"folder.xml"), std::nullopt);
  auto from_archive = Open(u"folder.xml");
  EXPECT_EQ(from_archive->pm().GetRoot(), nullptr);
}

class FolderPickerTest : public KitTest {
 protected:
  // Runs the picker as the main window does; nullopt when nothing was chosen.
  static std::optional<std::u16string> Browse(win::HWND owner, std::u16string* display = nullptr) {
    // Receives the chosen item's display name, at most MAX_PATH characters with the terminator.
    char16_t name[win::MAX_PATH] = {};
    win::BROWSEINFOW info;
    info.hwndOwner = owner;
    info.pszDisplayName = name;
    info.lpszTitle = u"";
    info.ulFlags = win::BIF_RETURNONLYFSDIRS | win::BIF_DONTGOBELOWDOMAIN | win::BIF_NEWDIALOGSTYLE;
    win::PIDLIST_ABSOLUTE item = win::SHBrowseForFolderW(&info);
    if (item == nullptr) return std::nullopt;
    // Seeded with 'x' so the failure branch can check that SHGetPathFromIDListW cleared the
    // buffer.
    char16_t path[win::MAX_PATH] = {u'x'};
    win::BOOL ok = win::SHGetPathFromIDListW(item, path);
    win::CoTaskMemFree(item);
    // The display name is read after the item is freed; it lives in the caller's own buffer.
    if (display != nullptr) *display = name;
    if (!ok) {
      EXPECT_EQ(path[0], u'\0');
      return u"<no path>";
    }
    return std::u16string(path);
  }
};

TEST_F(FolderPickerTest, AnswersGiveThePathTheNameOrNothing) {
  using Kind = DuiLib::testing::FolderPickerAnswer::Kind;
  auto owner = Open();
  // Each case makes the picker answer with a kind and path. A path too long for MAX_PATH fails
  // conversion, giving "<no path>", while its display name is cut to 259 characters plus the
  // terminator.
  struct Case {
    const char* what;
    Kind kind;
    std::u16string path;
    std::optional<std::u16string> want;
    std::u16string display;
  } cases[] = {
      {"folder", Kind::kFolder, u"D:\\Games\\", u"D:\\Games\\", u"Games"},
      {"drive root", Kind::kFolder, u"E:\\", u"E:\\", u"E:"},
      {"cancelled", Kind::kCancel, u"", std::nullopt, u""},
      {"not in the file system", Kind::kNonFileSystem, u"Network", u"<no path>", u"Network"},
      {"path too long", Kind::kFolder, u"C:\\" + std::u16string(300, u'a'), u"<no path>",
       std::u16string(259, u'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    win::HWND seen_owner = nullptr;
    // The answer callback also records the owner handle that reached the picker.
    DuiLib::testing::AnswerFolderPicker([&](win::HWND o) {
      seen_owner = o;
      return DuiLib::testing::FolderPickerAnswer{c.kind, c.path};
    });
    std::u16string display;
    EXPECT_EQ(Browse(owner->GetHWND(), &display), c.want);
    if (c.want) {
      EXPECT_EQ(display, c.display);
    }
    EXPECT_EQ(seen_owner, owner->GetHWND());
  }
  // A null BROWSEINFOW returns null, and a null item fails conversion and clears the path.
  EXPECT_EQ(win::SHBrowseForFolderW(nullptr), nullptr);
  char16_t path[win::MAX_PATH] = {u'x'};
  EXPECT_EQ(win::SHGetPathFromIDListW(nullptr, path), win::FALSE);
  EXPECT_EQ(path[0], u'\0');
}

TEST_F(FolderPickerTest, PickerWindowBrowsesTheMachinesFolders) {
  WriteFile(HostPath(u"C:\\Games\\Old\\x.txt"), "x");
  WriteFile(HostPath(u"C:\\apps\\y.txt"), "y");
  // The hidden folder and the plain file must not be listed; only apps and Games should appear
  // under C:\.
  WriteFile(HostPath(u"C:\\.hidden\\z.txt"), "z");
  WriteFile(HostPath(u"C:\\file.txt"), "f");
  auto owner = Open();
  std::vector<std::u16string> listed;
  DuiLib::testing::OnModalLoop([&](win::HWND picker) {
    auto entries = [&] {
      std::vector<std::u16string> out;
      // The picker shows at most eight entries, named entry_0 to entry_7, and only the shown ones
      // are collected.
      for (int i = 0; i < 8; ++i) {
        auto s = ReadControl(picker, u"entry_" + platform::Utf8ToUtf16(std::to_string(i)));
        if (s && s->shown) out.push_back(s->text);
      }
      return out;
    };
    // At the top level the list holds drives, so OK stays disabled until a folder is entered.
    EXPECT_EQ(ReadControl(picker, u"ok_btn")->enabled, false);  // the drives are no folder
    EXPECT_EQ(entries().front(), u"C:\\");
    Click(picker, u"entry_0");
    listed = entries();
    // apps sorts before Games even though 'G' comes before 'a' in code order, so entry_1 is Games.
    Click(picker, u"entry_1");  // Games
    Click(picker, u"entry_0");  // Old
    Click(picker, u"up_btn");   // back to Games
    EXPECT_EQ(ReadControl(picker, u"path_edit")->text, u"C:\\Games");
    Click(picker, u"ok_btn");
  });
  EXPECT_EQ(Browse(owner->GetHWND()), u"C:\\Games");
  // Going up from Old returns to C:\Games, and OK returns that path without a trailing backslash.
  EXPECT_EQ(listed, (std::vector<std::u16string>{u"apps", u"Games"}));
}

TEST_F(FolderPickerTest, ClosingThePickerChoosesNothing) {
  auto owner = Open();
  // Both the cancel button and a system close end the picker with no item, so Browse gives
  // nullopt.
  DuiLib::testing::OnModalLoop([](win::HWND picker) { Click(picker, u"cancel_btn"); });
  EXPECT_EQ(Browse(owner->GetHWND()), std::nullopt);
  DuiLib::testing::OnModalLoop([](win::HWND picker) { DuiLib::testing::CloseFromSystem(picker); });
  EXPECT_EQ(Browse(owner->GetHWND()), std::nullopt);
}

}  // namespace
