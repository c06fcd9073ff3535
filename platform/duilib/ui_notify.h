// File: platform/duilib/ui_notify.h
//
// The kit's interfaces between a window and its controls: the notification a control
// sends ("click" when it is clicked, "timer" when one of its timers is due, with the timer
// id in wParam), the receiver of notifications, the message filter, the builder callback
// for skin elements the kit does not know, and the query for texts marked "resourcetext".
//
// Thread-safety: notifications are delivered on the UI thread, synchronously.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/duilib/win_window.h"

namespace DuiLib {

class CControlUI;

struct TNotifyUI {
  std::u16string sType;           // "click" or "timer"
  CControlUI* pSender = nullptr;  // the control it concerns
  win::WPARAM wParam = 0;         // "timer": the timer id
  win::LPARAM lParam = 0;
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

// Sees every message sent to a window before the window handles it.
class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  virtual win::LRESULT MessageHandler(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam,
                                      bool& handled) = 0;
};

// Asked for skin elements the kit does not know; nullptr leaves the element (and what is
// inside it) out.
class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  virtual std::unique_ptr<CControlUI> CreateControl(std::u16string_view class_name) = 0;
};

// Asked, while a skin is built, for the text of each control marked resourcetext="true";
// nullopt keeps the skin's own text.
class IQueryControlText {
 public:
  virtual ~IQueryControlText() = default;
  virtual std::optional<std::u16string> QueryControlText(std::u16string_view text,
                                                         std::u16string_view type) = 0;
};

}  // namespace DuiLib
