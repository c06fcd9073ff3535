// File: platform/duilib/progress_ui.h
//
// A horizontal progress bar: the background image over the whole bar, and the fore image
// over the left part that (value - min) / (max - min) of the width gives. The value is
// kept inside min..max. Skin attributes: min, max, value, foreimage.
//
// Thread-safety: UI thread only.
#pragma once

#include <string>

#include "platform/duilib/label_ui.h"

namespace DuiLib {

class CProgressUI : public CLabelUI {
 public:
  std::u16string_view GetClass() const override;
  bool SetAttribute(std::string_view name, std::string_view value) override;
  void DoPaint(internal::Surface& surface, const win::RECT& clip) override;

  int GetMinValue() const { return min_; }
  void SetMinValue(int min);
  int GetMaxValue() const { return max_; }
  void SetMaxValue(int max);
  int GetValue() const { return value_; }
  void SetValue(int value);
  const std::u16string& GetForeImage() const { return fore_image_; }
  void SetForeImage(std::u16string_view image);

 private:
  int min_ = 0;
  int max_ = 100;
  int value_ = 0;
  std::u16string fore_image_;
};

}  // namespace DuiLib
