// File: platform/duilib/button_ui.h
//
// A clickable control: a press and a release on it sends "click" (nothing when it is
// disabled or hidden). Its look follows the mouse: the hot image while the mouse is over
// it, the pushed image while it is held down over it, the disabled image (else the normal
// one) while disabled; the background image is drawn below, the text (centred by default)
// above. Skin attributes: normalimage, hotimage, pushedimage, disabledimage, and
// hotbkcolor (the background colour while hot or pushed, for buttons without images).
//
// Thread-safety: UI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/duilib/label_ui.h"

namespace DuiLib {

class CButtonUI : public CLabelUI {
 public:
  std::u16string_view GetClass() const override;
  bool SetAttribute(std::string_view name, std::string_view value) override;
  void DoPaint(internal::Surface& surface, const win::RECT& clip) override;
  bool TakesMouse() const override { return true; }

  const std::u16string& GetNormalImage() const { return normal_image_; }
  void SetNormalImage(std::u16string_view image);
  const std::u16string& GetHotImage() const { return hot_image_; }
  void SetHotImage(std::u16string_view image);
  const std::u16string& GetPushedImage() const { return pushed_image_; }
  void SetPushedImage(std::u16string_view image);
  const std::u16string& GetDisabledImage() const { return disabled_image_; }
  void SetDisabledImage(std::u16string_view image);

  void SetHotBkColor(std::uint32_t argb);

  // The image the button shows now (what DoPaint draws over the background).
  virtual const std::u16string& CurrentImage() const;

 protected:
  unsigned DefaultTextFormat() const override;

 private:
  std::u16string normal_image_;
  std::u16string hot_image_;
  std::u16string pushed_image_;
  std::u16string disabled_image_;
  std::uint32_t hot_bk_color_ = 0;
};

}  // namespace DuiLib
