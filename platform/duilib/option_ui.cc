/*
 * Adds a selection state on top of the button. Skin attributes feed the setters, and activation
 * runs the button's own handling before it flips the state. Which image shows follows from the
 * state and the selected image together.
 */
#include "platform/duilib/option_ui.h"

#include "platform/duilib/internal/skin_values.h"
#include "platform/duilib/paint_manager_ui.h"
#include "platform/text.h"

namespace DuiLib {

std::u16string_view COptionUI::GetClass() const { return u"Option"; }

// A "selected" value that does not parse is consumed and leaves the state unchanged.
bool COptionUI::SetAttribute(std::string_view name, std::string_view value) {
  if (name == "selected") {
    if (auto v = internal::ParseBool(value)) Selected(*v);
  } else if (name == "selectedimage") {
    SetSelectedImage(platform::Utf8ToUtf16(value));
  } else {
    return CButtonUI::SetAttribute(name, value);
  }
  return true;
}

void COptionUI::Activate() {
  CButtonUI::Activate();
  // The receiver of "click" may have hidden, disabled or re-set us; flip all the same.
  Selected(!selected_);
}

// The button's image is used when not selected, and also when selected with an empty selected
// image.
const std::u16string& COptionUI::CurrentImage() const {
  if (selected_ && !selected_image_.empty()) return selected_image_;
  return CButtonUI::CurrentImage();
}

// Any call repaints, even one with the current state. No notification is sent.
void COptionUI::Selected(bool selected) {
  selected_ = selected;
  Invalidate();
}

void COptionUI::SetSelectedImage(std::u16string_view image) {
  selected_image_ = std::u16string(image);
  Invalidate();
}

}  // namespace DuiLib
