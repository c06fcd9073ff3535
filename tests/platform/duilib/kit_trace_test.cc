// The machine's UI trace headless: the lines a window writes as it shows, changes and
// closes, only on difference, and the screenshots taken as it shows and changes page.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/duilib/duilib.h"
#include "platform/duilib/test_interface.h"
#include "tests/platform/duilib/skin_window.h"
#include "tests/support/machine_fixture.h"

namespace {

using DuiLib::testing::Click;
using DuiLib::testing::CloseFromSystem;
using DuiLib::testing::PumpPending;
using korvane::testing::SkinWindow;
using Json = nlohmann::json;

// Five controls are named and the last Label is not, so a show line lists five controls. The
// 10-pixel left padding puts "go" at x = 10, below the 20-pixel status label, giving {10, 20, 60,
// 20}.
constexpr char16_t kSkin[] = uR"(<Window size="200,120">
  <Font id="0" name="微软雅黑" size="12"/>
  <VerticalLayout>
    <Label name="status" height="20" text="ready"/>
    <Button name="go" width="60" height="20" padding="10,0,0,0"/>
    <Option name="agree" width="16" height="16" selected="true"/>
    <Progress name="bar" height="4" min="0" max="100" value="0"/>
    <Button name="later" width="60" height="20" visible="false"/>
    <Label height="20" text="no name, not traced"/>
  </VerticalLayout>
</Window>)";

class UiTraceTest : public korvane::testing::MachineTest {
 protected:
  std::unique_ptr<SkinWindow> Open() {
    auto w = std::make_unique<SkinWindow>(u"trace_test", std::u16string(kSkin));
    // "go" moves the window on: new status text, the bar forward, "later" shown.
    w->on_notify = [](SkinWindow& win, DuiLib::TNotifyUI& msg) {
      // Only clicks on the control named go react; every other notification is ignored.
      if (msg.sType != u"click" || msg.pSender->GetName() != u"go") return;
      win.Find(u"status")->SetText(u"going");
      static_cast<DuiLib::CProgressUI*>(win.Find(u"bar"))->SetValue(40);
    };
    // The window is created at (30, 40) with zero width and height; the traced 200x120 comes from
    // the skin's size.
    w->Create(nullptr, u"trace_test", win::WS_POPUP | win::WS_VISIBLE, 0, 30, 40, 0, 0);
    EXPECT_NE(w->GetHWND(), nullptr);
    return w;
  }

  std::vector<Json> Lines() const {
    std::vector<Json> out;
    // Each line of ui_trace.jsonl is its own JSON object, and the file is read afresh on each
    // call, so the result is what has been written so far.
    for (const std::string& line : ReadLines("ui_trace.jsonl")) out.push_back(Json::parse(line));
    return out;
  }

  // The returned pointer points into line and is valid only while that Json lives. It is nullptr
  // when no control has the name, which the unnamed-control check relies on with "".
  static const Json* Control(const Json& line, std::string_view name) {
    for (const Json& c : line["controls"])
      if (c["name"] == name) return &c;
    return nullptr;
  }

  std::vector<std::string> Shots(const std::string& folder) const {
    std::vector<std::string> names;
    // The error_code overload keeps a missing folder from throwing: the loop then sees no entries,
    // which is how a test sees that no screenshot exists yet.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting puts the numbered names in the order they were
    // taken.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(UiTraceTest, OffByDefault) {
  WriteMachine(R"({"ui_trace": false})");
  auto w = Open();
  Click(w->GetHWND(), u"go");
  CloseFromSystem(w->GetHWND());
  // With the trace off, no file is created at all, even after a click and a close.
  EXPECT_FALSE(std::filesystem::exists(machine_dir() + "/ui_trace.jsonl"));
}

TEST_F(UiTraceTest, ShowChangeAndCloseLinesOnlyOnDifference) {
  WriteMachine(R"({"ui_trace": true})");
  auto w = Open();
  win::HWND h = w->GetHWND();
  EXPECT_TRUE(Lines().empty());  // the show line waits for the loop
  PumpPending();
  PumpPending();  // nothing changed: no line
  EXPECT_EQ(Lines().size(), 1u);
  // The click changes the status text and the bar value, giving one change line. Showing "later"
  // through PostTask gives a second after the next pump, and closing adds the fourth line.
  Click(h, u"go");
  PumpPending();
  w->PostTask([&] { w->Find(u"later")->SetVisible(true); });
  PumpPending();
  CloseFromSystem(h);

  std::vector<Json> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  std::vector<std::string> events;
  for (const Json& l : lines) {
    events.push_back(l["event"]);
    EXPECT_EQ(l["window"], "trace_test");
    // The rect is left, top, width, height: the position from Create and the size from the skin,
    // the same on every line.
    EXPECT_EQ(l["rect"], Json::array({30, 40, 200, 120}));
    EXPECT_EQ(Control(l, ""), nullptr);  // unnamed controls stay out
  }
  EXPECT_EQ(events, (std::vector<std::string>{"show", "change", "change", "close"}));

  const Json& show = lines[0];
  ASSERT_EQ(show["controls"].size(), 5u);
  // Fields that do not apply to a control's kind are null, as selected and value are for a Label.
  EXPECT_EQ(*Control(show, "status"),
            (Json{{"name", "status"}, {"kind", "Label"}, {"rect", {0, 0, 200, 20}}, {"shown", true},
                  {"enabled", true}, {"selected", nullptr}, {"text", "ready"}, {"value", nullptr}}));
  EXPECT_EQ((*Control(show, "go"))["rect"], Json::array({10, 20, 60, 20}));
  EXPECT_EQ((*Control(show, "agree"))["selected"], true);
  EXPECT_EQ((*Control(show, "bar"))["value"], 0);
  EXPECT_EQ((*Control(show, "later"))["shown"], false);

  EXPECT_EQ((*Control(lines[1], "status"))["text"], "going");
  EXPECT_EQ((*Control(lines[1], "bar"))["value"], 40);
  EXPECT_EQ((*Control(lines[2], "later"))["shown"], true);
  EXPECT_EQ(lines[3]["controls"], lines[2]["controls"]);  // closing changes nothing itself
}

// A driver presses only once the window has seen the pointer where it moved it: each
// position that reaches the window is a line of its own, a repeated one is not.
TEST_F(UiTraceTest, PointerAsTheWindowLastSawIt) {
  WriteMachine(R"({"ui_trace": true})");
  auto w = Open();
  win::HWND h = w->GetHWND();
  PumpPending();
  ASSERT_EQ(Lines().size(), 1u);
  // Before any move reaches the window, the pointer field is null.
  EXPECT_TRUE(Lines()[0]["pointer"].is_null());  // not over the window yet
  // The third move repeats (7, 8), so only two change lines follow the show line, three lines in
  // all.
  for (win::POINT p : {win::POINT{5, 6}, win::POINT{7, 8}, win::POINT{7, 8}}) {
    ASSERT_TRUE(DuiLib::testing::MouseMove(h, p));
  }
  std::vector<Json> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1]["event"], "change");
  EXPECT_EQ(lines[1]["pointer"], Json::array({5, 6}));
  EXPECT_EQ(lines[2]["pointer"], Json::array({7, 8}));
  CloseFromSystem(h);
}

TEST_F(UiTraceTest, ShowLineHoldsWhatWasSetUpBeforeTheLoopRan) {
  // Centring the 200x120 window on a 1000x600 screen gives left (1000 - 200) / 2 = 400 and top
  // (600 - 120) / 2 = 240.
  WriteMachine(R"({"ui_trace": true, "screen": {"width": 1000, "height": 600}})");
  auto w = Open();
  // Changes made before the first pump go into the show line itself and produce no separate change
  // line.
  w->Find(u"status")->SetText(u"set up after the show");
  w->CenterWindow();
  PumpPending();
  std::vector<Json> lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["event"], "show");
  EXPECT_EQ((*Control(lines[0], "status"))["text"], "set up after the show");
  EXPECT_EQ(lines[0]["rect"], Json::array({400, 240, 200, 120}));
}

TEST_F(UiTraceTest, WindowGoneBeforeAnyLoopStillShowsThenCloses) {
  WriteMachine(R"({"ui_trace": true})");
  auto w = Open();
  // Even with no pump, destroying the window still writes the show line and then close.
  w.reset();  // destroyed without ever running a loop
  std::vector<std::string> events;
  for (const Json& l : Lines()) {
    events.push_back(l["event"]);
    EXPECT_EQ(l["window"], "trace_test");
  }
  EXPECT_EQ(events, (std::vector<std::string>{"show", "close"}));
}

TEST_F(UiTraceTest, ModalLoopOfASecondWindowTracesBoth) {
  WriteMachine(R"({"ui_trace": true})");
  auto owner = Open();
  auto box = std::make_unique<SkinWindow>(u"trace_box", std::u16string(kSkin));
  // The box uses the same skin and is created owned by the first window, without WS_VISIBLE.
  box->Create(owner->GetHWND(), u"trace_box", win::WS_POPUP, 0, 0, 0, 0, 0);
  // The hook runs inside the box's modal loop with its handle. Clicking agree flips its preset
  // selection, and Close(7) ends the loop, so ShowModal returns 7.
  DuiLib::testing::OnModalLoop([&](win::HWND hwnd) {
    Click(hwnd, u"agree");
    box->Close(7);
  });
  EXPECT_EQ(box->ShowModal(), 7u);
  // Clearing the hook keeps it out of any later modal loop.
  DuiLib::testing::OnModalLoop(nullptr);

  std::vector<std::string> seen;
  // Lines from both windows go to one file, each tagged with its window name, in the order
  // written.
  for (const Json& l : Lines()) seen.push_back(std::string(l["window"]) + " " + std::string(l["event"]));
  EXPECT_EQ(seen, (std::vector<std::string>{"trace_test show", "trace_box show", "trace_box change",
                                            "trace_box close"}));
  // Lines()[2] is the box's change line; agree starts selected, so after the click it is false.
  EXPECT_EQ((*Control(Lines()[2], "agree"))["selected"], false);
}

TEST_F(UiTraceTest, ScreenshotsAsTheWindowShowsAndItsShownControlsChange) {
  std::string shots = machine_dir() + "/shots";
  // The screenshots go to the shots folder under the machine folder, and the final check confirms
  // that no trace file appears.
  WriteMachine(R"({"ui_screenshots": "shots"})");  // without the trace itself
  auto w = Open();
  win::HWND h = w->GetHWND();
  EXPECT_TRUE(Shots(shots).empty());
  PumpPending();
  EXPECT_EQ(Shots(shots), (std::vector<std::string>{"001-trace_test.png"}));
  // Text and value changes do not take a new screenshot; only a change in which controls are shown
  // does.
  Click(h, u"go");  // texts and values change, the page does not
  EXPECT_EQ(Shots(shots).size(), 1u);
  w->Find(u"later")->SetVisible(true);
  PumpPending();
  CloseFromSystem(h);
  // Each name is a three-digit sequence number, a dash, the window name and ".png".
  EXPECT_EQ(Shots(shots), (std::vector<std::string>{"001-trace_test.png", "002-trace_test.png"}));
  EXPECT_FALSE(std::filesystem::exists(machine_dir() + "/ui_trace.jsonl"));

  // A PNG of the window's size: the IHDR width and height, big-endian.
  std::string png = ReadFile(shots + "/002-trace_test.png");
  ASSERT_GT(png.size(), 24u);
  // The PNG signature has the letters PNG after its first byte.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // The four bytes at the given offset are read as one big-endian number.
  auto be32 = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  // After the 8-byte signature come the IHDR chunk's 4-byte length and 4-byte type, so the width
  // sits at offset 16 and the height at 20, matching the 200x120 window.
  EXPECT_EQ(be32(16), 200);
  EXPECT_EQ(be32(20), 120);
}

}  // namespace
