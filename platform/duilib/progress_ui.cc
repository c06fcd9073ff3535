/*
 * A progress bar built on the label. Attribute parsing goes through setters that re-clamp the
 * value to min..max. Painting draws the background, the part of the fore image the value gives,
 * then the label's text and the border.
 */
#include "platform/duilib/progress_ui.h"

#include <algorithm>

#include "platform/duilib/internal/skin_values.h"
#include "platform/duilib/internal/surface.h"
#include "platform/duilib/paint_manager_ui.h"
#include "platform/text.h"

namespace DuiLib {

std::u16string_view CProgressUI::GetClass() const { return u"Progress"; }

// A min, max or value that does not parse is consumed and ignored.
bool CProgressUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "min") {
    if (auto v = internal::ParseInt(value)) SetMinValue(*v);
  } else if (name == "max") {
    if (auto v = internal::ParseInt(value)) SetMaxValue(*v);
  } else if (name == "value") {
    if (auto v = internal::ParseInt(value)) SetValue(*v);
  } else if (name == "foreimage") {
    SetForeImage(platform::Utf8ToUtf16(value));
  } else {
    return CLabelUI::SetAttribute(name, value);
  }
  return true;
}

// The value is re-clamped to the new bounds and is not restored later. Example: value 80,
// SetMaxValue(50) gives 50, and raising max back to 100 keeps 50.
void CProgressUI::SetMinValue(int min) {
  min_ = min;
  SetValue(value_);
}

void CProgressUI::SetMaxValue(int max) {
  max_ = max;
  SetValue(value_);
}

void CProgressUI::SetValue(int value) {
  // With max below min the value becomes min. Example: min 10 and max 5 give 10.
  value_ = max_ >= min_ ? std::clamp(value, min_, max_) : min_;
  Invalidate();
}

void CProgressUI::SetForeImage(std::u16string_view image) {
  fore_image_ = std::u16string(image);
  Invalidate();
}

void CProgressUI::DoPaint(internal::Surface& surface, const win::RECT& clip) {
  PaintBackground(surface, clip);
  // Equal bounds skip the fore image, which also avoids dividing by zero. Example: min 0, max 200,
  // value 50 gives a fraction of 0.25 of the bar.
  if (max_ > min_ && manager_ != nullptr) {
    if (const internal::Surface* fore = manager_->GetImage(fore_image_)) {
      double fraction = static_cast<double>(value_ - min_) / (max_ - min_);
      surface.DrawImagePart(*fore, GetPos(), fraction, clip);
    }
  }
  PaintText(surface, clip);
  PaintBorder(surface, clip);
}

}  // namespace DuiLib
