// File: platform/duilib/test_interface.h
//
// In-process driving of the kit's windows for tests. Input is synthesised as SDL mouse
// events at a point of the window and handled by the same queue and hit-testing as real
// input; each call then handles what is queued, so notifications have been delivered when
// it returns (a click that opens a modal loop returns when that loop ends: install an
// OnModalLoop hook first to act inside it).
//
//   win::HWND box = DuiLib::testing::FindWindow(u"korvane_install_messagebox");
//   DuiLib::testing::Click(box, u"confirm_btn");
//
// Everything runs on the UI thread (the test's own thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/duilib/control_ui.h"
#include "platform/duilib/win_window.h"

namespace DuiLib::testing {

// The newest open window of a window class, or nullptr.
win::HWND FindWindow(std::u16string_view class_name);
CControlUI* FindControl(win::HWND hwnd, std::u16string_view name);

// A press and release at the centre of the named control (wherever hit-testing then
// finds it). False when the window or control does not exist or the control is not shown.
bool Click(win::HWND hwnd, std::u16string_view name);
// Mouse input at a client point. False when the window does not exist.
bool ClickAt(win::HWND hwnd, win::POINT pt);
bool MouseMove(win::HWND hwnd, win::POINT pt);
bool MouseDown(win::HWND hwnd, win::POINT pt);
bool MouseUp(win::HWND hwnd, win::POINT pt);
// Keyboard input to the focused edit: typed text, and the Backspace key.
bool TypeText(win::HWND hwnd, std::string_view utf8);
bool PressBackspace(win::HWND hwnd);
// The window manager's close (the title bar's close button on a real display).
bool CloseFromSystem(win::HWND hwnd);

// Sends a control's timer tick now. False when the control has no such timer.
bool FireTimer(win::HWND hwnd, std::u16string_view control, win::UINT id);
bool HasTimer(win::HWND hwnd, std::u16string_view control, win::UINT id);
// Its period in milliseconds, as given when it was set; none when there is no such timer.
std::optional<win::UINT> TimerInterval(win::HWND hwnd, std::u16string_view control, win::UINT id);

struct ControlState {
  std::u16string kind;  // GetClass()
  std::u16string text;
  bool visible = false;  // its own flag
  bool shown = false;    // visible in visible containers
  bool enabled = false;
  bool hot = false;
  bool pushed = false;
  bool selected = false;       // options
  int value = 0;               // progress bars
  win::RECT pos;               // client coordinates (after layout)
  win::RECT padding;
  std::uint32_t text_color = 0;
  std::u16string bk_image;
  std::u16string image;        // buttons and options: the image shown now
};
std::optional<ControlState> ReadControl(win::HWND hwnd, std::u16string_view name);

struct WindowState {
  win::RECT rect;  // screen coordinates
  bool visible = false;
  bool enabled = false;
  bool minimized = false;
  win::HWND owner = nullptr;
  std::optional<win::POINT> pointer;  // where it last saw the pointer (client), none once it left
};
std::optional<WindowState> ReadWindow(win::HWND hwnd);

// The window drawn as it is now: straight-alpha RGBA rows.
struct Snapshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  std::uint32_t ArgbAt(int x, int y) const;
};
std::optional<Snapshot> TakeSnapshot(win::HWND hwnd);
bool SavePng(win::HWND hwnd, const std::string& host_path);

// Called with the window as each modal loop starts (nullptr: none).
void OnModalLoop(std::function<void(win::HWND)> hook);
// Handles queued input, posted tasks and due timers without waiting.
void PumpPending();

// Answers the folder picker (platform/duilib/folder_picker.h) instead of a person.
struct FolderPickerAnswer {
  enum class Kind { kCancel, kFolder, kNonFileSystem };
  Kind kind = Kind::kCancel;
  std::u16string path;  // kFolder: the Windows path chosen
};
void AnswerFolderPicker(std::function<FolderPickerAnswer(win::HWND owner)> answer);

// Whether windows are shown on a real display (not SDL's offscreen driver).
bool RealDisplay();

}  // namespace DuiLib::testing
