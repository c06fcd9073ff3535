/*
 * Handles the edit's skin attributes and paints it. Two colours come from the skin. The paint pass
 * layers the label's background, the focus fill, the text, the focus frame and the regular border,
 * in that order.
 */
#include "platform/duilib/edit_ui.h"

#include "platform/duilib/internal/skin_values.h"
#include "platform/duilib/internal/surface.h"
#include "platform/duilib/paint_manager_ui.h"

namespace DuiLib {

std::u16string_view CEditUI::GetClass() const { return u"Edit"; }

// A colour value that cannot be parsed is ignored but the attribute still counts as handled; any
// other name falls through to the label.
bool CEditUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "nativebkcolor") {
    if (auto v = internal::ParseColor(value)) SetNativeEditBkColor(*v);
  } else if (name == "focusbordercolor") {
    if (auto v = internal::ParseColor(value)) SetFocusBorderColor(*v);
  } else {
    return CLabelUI::SetAttribute(name, value);
  }
  return true;
}

void CEditUI::SetNativeEditBkColor(std::uint32_t argb) {
  native_bk_color_ = argb;
  Invalidate();
}

void CEditUI::SetFocusBorderColor(std::uint32_t argb) {
  focus_border_color_ = argb;
  Invalidate();
}

void CEditUI::DoPaint(internal::Surface& surface, const win::RECT& clip) {
  PaintBackground(surface, clip);
  bool focused = manager_ != nullptr && manager_->IsFocused(this) && IsEnabled();
  if (focused) {
    win::RECT tp = GetTextPadding();
    const win::RECT& pos = GetPos();
    // The fill covers the position inset by the text padding, so padding 10,0,10,0 on a
    // 100-pixel-wide edit fills 80 pixels. It is painted before the text so the text stays on top.
    surface.FillRect({pos.left + tp.left, pos.top + tp.top, pos.right - tp.right, pos.bottom - tp.bottom},
                     native_bk_color_, clip);
  }
  PaintText(surface, clip);
  // A focus border colour of 0 means no focus frame. The frame is drawn before PaintBorder, so the
  // regular border lies over it.
  if (focused && focus_border_color_ != 0) surface.FrameRect(GetPos(), focus_border_color_, 1, clip);
  PaintBorder(surface, clip);
}

}  // namespace DuiLib
