// File: platform/duilib/edit_ui.h
//
// A one-line text field. An enabled edit takes the keyboard focus when clicked; typed text
// is appended and Backspace removes the last character. A disabled edit only shows its
// text. While focused it fills its text area with the native background colour and frames
// itself in the focus border colour. Skin attributes: nativebkcolor, focusbordercolor.
//
// Thread-safety: UI thread only.
#pragma once

#include <cstdint>

#include "platform/duilib/label_ui.h"

namespace DuiLib {

class CEditUI : public CLabelUI {
 public:
  std::u16string_view GetClass() const override;
  bool SetAttribute(std::string_view name, std::string_view value) override;
  void DoPaint(internal::Surface& surface, const win::RECT& clip) override;
  bool TakesMouse() const override { return true; }
  // Clicks focus the edit; they send no "click".
  void Activate() override {}

  std::uint32_t GetNativeEditBkColor() const { return native_bk_color_; }
  void SetNativeEditBkColor(std::uint32_t argb);
  std::uint32_t GetFocusBorderColor() const { return focus_border_color_; }
  void SetFocusBorderColor(std::uint32_t argb);

 private:
  std::uint32_t native_bk_color_ = 0xFFFFFFFF;
  std::uint32_t focus_border_color_ = 0;
};

}  // namespace DuiLib
