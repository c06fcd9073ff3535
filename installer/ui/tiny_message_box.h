// File: installer/ui/tiny_message_box.h
//
// The installer's skinned modal message box ("korvan_install_messagebox.xml" from the skin
// the main window loaded): a title, a wrapped text, up to two buttons, a close button and a
// feedback link. An empty button text hides that button; with only the confirm button left,
// it moves to where the pair would end.
//
//   int r = TinyMessageBox::Show(owner, u"退出安装", text, u"退出", u"取消");
//
// Results: 1 confirm, -1 cancel, 0 the box's close button or any other way of closing it.
// UI thread only; the box's loop runs nested in the caller's.
#pragma once

#include <string_view>

#include "platform/duilib/duilib.h"

class TinyMessageBox : public DuiLib::WindowImplBase {
 public:
  static int Show(win::HWND owner, std::u16string_view title, std::u16string_view content,
                  std::u16string_view confirm, std::u16string_view cancel);

  std::u16string_view GetWindowClassName() const override { return u"korvane_install_messagebox"; }
  std::u16string_view GetSkinFile() override { return u"korvan_install_messagebox.xml"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  TinyMessageBox() = default;
  // Opens the feedback page; the box stays open.
  void OnClickButtonFeedback();

  DuiLib::CButtonUI* close_btn = nullptr;
  DuiLib::CButtonUI* confirm_btn = nullptr;
  DuiLib::CButtonUI* cancel_btn = nullptr;
  DuiLib::CLabelUI* title_label = nullptr;
  DuiLib::CLabelUI* content_label = nullptr;
  DuiLib::CButtonUI* feedback_icon = nullptr;
  DuiLib::CButtonUI* feedback_label = nullptr;
};
