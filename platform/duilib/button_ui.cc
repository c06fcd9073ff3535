/*
 * Implements a label-derived button whose skin attributes set four state images and a hover
 * background colour, each setter storing the value and asking for a repaint. At paint time
 * CurrentImage picks an image from the enabled state and the manager's hot and pushed tracking.
 * DoPaint layers the background, the optional hot fill, that image, the text and the border, in
 * that order.
 */
#include "platform/duilib/button_ui.h"

#include "platform/duilib/internal/font.h"
#include "platform/duilib/internal/skin_values.h"
#include "platform/duilib/internal/surface.h"
#include "platform/duilib/paint_manager_ui.h"
#include "platform/text.h"

namespace DuiLib {

std::u16string_view CButtonUI::GetClass() const { return u"Button"; }

bool CButtonUI::SetAttribute(std::string_view name, std::string_view value) {
  // The value is converted to UTF-16 before the name is matched, but names passed on to the base
  // class get the original UTF-8 value.
  std::u16string text = platform::Utf8ToUtf16(value);
  if (name == "normalimage") {
    SetNormalImage(text);
  } else if (name == "hotimage") {
    SetHotImage(text);
  } else if (name == "pushedimage") {
    SetPushedImage(text);
  } else if (name == "disabledimage") {
    SetDisabledImage(text);
  } else if (name == "hotbkcolor") {
    // An unparsable colour is ignored, yet the attribute still counts as handled, so the builder
    // prints no warning for it.
    if (auto v = internal::ParseColor(value)) SetHotBkColor(*v);
  } else {
    return CLabelUI::SetAttribute(name, value);
  }
  return true;
}

void CButtonUI::SetNormalImage(std::u16string_view image) {
  normal_image_ = std::u16string(image);
  Invalidate();
}

void CButtonUI::SetHotImage(std::u16string_view image) {
  hot_image_ = std::u16string(image);
  Invalidate();
}

void CButtonUI::SetPushedImage(std::u16string_view image) {
  pushed_image_ = std::u16string(image);
  Invalidate();
}

void CButtonUI::SetHotBkColor(std::uint32_t argb) {
  hot_bk_color_ = argb;
  Invalidate();
}

void CButtonUI::SetDisabledImage(std::u16string_view image) {
  disabled_image_ = std::u16string(image);
  Invalidate();
}

const std::u16string& CButtonUI::CurrentImage() const {
  // A disabled button falls back to the normal image when no disabled image is set, and hot and
  // pushed state are not consulted.
  if (!IsEnabled()) return disabled_image_.empty() ? normal_image_ : disabled_image_;
  if (manager_ != nullptr && manager_->IsHot(this)) {
    // Pushed only counts while the mouse is also over the button; when the mouse is held down but
    // dragged off, the normal image shows.
    if (manager_->IsPushed(this) && !pushed_image_.empty()) return pushed_image_;
    if (!hot_image_.empty()) return hot_image_;
  }
  return normal_image_;
}

void CButtonUI::DoPaint(internal::Surface& surface, const win::RECT& clip) {
  PaintBackground(surface, clip);
  // A colour of 0 means no hot fill. The fill goes over the background and under the state image,
  // so an image can cover it.
  if (hot_bk_color_ != 0 && IsEnabled() && manager_ != nullptr && manager_->IsHot(this))
    surface.FillRect(GetPos(), hot_bk_color_, clip);
  PaintImage(surface, CurrentImage(), clip);
  PaintText(surface, clip);
  PaintBorder(surface, clip);
}

unsigned CButtonUI::DefaultTextFormat() const {
  return internal::kAlignCenter | internal::kValignCenter;
}

}  // namespace DuiLib
