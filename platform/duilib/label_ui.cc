/*
 * Handles the label's one extra skin attribute, widens its estimated size to its text when that is
 * on, and paints the background, then the text, then the border, so the border is drawn over the
 * text.
 */
#include "platform/duilib/label_ui.h"

#include <algorithm>

#include "platform/duilib/internal/font.h"
#include "platform/duilib/internal/skin_values.h"

namespace DuiLib {

std::u16string_view CLabelUI::GetClass() const { return u"Label"; }

// An "autocalcwidth" whose value does not parse is still consumed: it returns true and leaves the
// setting as it was.
bool CLabelUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "autocalcwidth") {
    if (auto v = internal::ParseBool(value)) SetAutoCalcWidth(*v);
    return true;
  }
  return CControlUI::SetAttribute(name, value);
}

// The flag changes what EstimateSize returns, so the change asks for layout and not just a
// repaint.
void CLabelUI::SetAutoCalcWidth(bool on) {
  auto_calc_width_ = on;
  NeedUpdate();
}

// Example: text 80 wide with text padding 4 and 4 wants 88; with 60 available the label gets 60,
// and with 0 or less available (no limit) it gets 88.
win::SIZE CLabelUI::EstimateSize(win::SIZE available) const {
  win::SIZE size = CControlUI::EstimateSize(available);
  if (auto_calc_width_) {
    win::RECT tp = GetTextPadding();
    win::LONG want = TextWidth() + tp.left + tp.right;
    size.cx = available.cx > 0 ? std::min(want, available.cx) : want;
  }
  return size;
}

void CLabelUI::DoPaint(internal::Surface& surface, const win::RECT& clip) {
  PaintBackground(surface, clip);
  unsigned format = TextFormat();
  // The low two format bits hold the horizontal alignment; PaintText's third argument is false
  // only for text with no word break that is left-aligned.
  bool one_line_left = (format & internal::kWordBreak) == 0 && (format & 3u) == internal::kAlignLeft;
  PaintText(surface, clip, !one_line_left);
  PaintBorder(surface, clip);
}

}  // namespace DuiLib
