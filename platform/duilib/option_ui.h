// File: platform/duilib/option_ui.h
//
// A button with a selection state (a tick box). A click first sends "click" and then flips
// the selection, so the receiver of "click" still reads the state from before the click.
// While selected it shows the selected image instead of the button images. Skin
// attributes: selected, selectedimage.
//
// Thread-safety: UI thread only.
#pragma once

#include "platform/duilib/button_ui.h"

namespace DuiLib {

class COptionUI : public CButtonUI {
 public:
  std::u16string_view GetClass() const override;
  bool SetAttribute(std::string_view name, std::string_view value) override;
  void Activate() override;
  const std::u16string& CurrentImage() const override;

  bool IsSelected() const { return selected_; }
  void Selected(bool selected);
  const std::u16string& GetSelectedImage() const { return selected_image_; }
  void SetSelectedImage(std::u16string_view image);

 private:
  bool selected_ = false;
  std::u16string selected_image_;
};

}  // namespace DuiLib
