// File: tests/platform/duilib/skin_window.h
//
// Test and preview helpers over the kit: a window of any skin that records what it is
// notified of, loading the embedded skin archive, and the main skin's four page states
// set up the way the main window switches them (state 0 start, 1 custom card open,
// 2 installing, 3 completed).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/duilib/duilib.h"

namespace korvane::testing {

struct Notification {
  std::u16string type;
  std::u16string sender;
  win::WPARAM wparam = 0;
};

class SkinWindow : public DuiLib::WindowImplBase {
 public:
  SkinWindow(std::u16string class_name, std::u16string skin)
      : class_name_(std::move(class_name)), skin_(std::move(skin)) {}

  std::u16string_view GetWindowClassName() const override { return class_name_; }
  std::u16string_view GetSkinFile() override { return skin_; }
  void InitWindow() override {
    if (on_init) on_init(*this);
  }
  void Notify(DuiLib::TNotifyUI& msg) override {
    notifications.push_back({msg.sType, msg.pSender ? msg.pSender->GetName() : u"", msg.wParam});
    if (on_notify) on_notify(*this, msg);
  }

  DuiLib::CPaintManagerUI& pm() { return m_pm; }
  DuiLib::CControlUI* Find(std::u16string_view name) { return m_pm.FindControl(name); }

  std::vector<Notification> notifications;
  std::function<void(SkinWindow&)> on_init;
  std::function<void(SkinWindow&, DuiLib::TNotifyUI&)> on_notify;

 private:
  std::u16string class_name_;
  std::u16string skin_;
};

// Points the kit at the executable's ZIPRES/102 resource. False when it has none.
bool UseEmbeddedSkin();

// Creates w (hidden unless visible) with the main skin's creation values.
void CreateMainWindow(SkinWindow& w, bool visible = false);
void CreateMessageBox(SkinWindow& w, win::HWND owner, std::u16string_view title,
                      std::u16string_view content, std::u16string_view confirm,
                      std::u16string_view cancel, bool visible = false);
// Puts a main-skin window created at state 0 into the given state.
void ShowMainPage(SkinWindow& w, int state);

}  // namespace korvane::testing
