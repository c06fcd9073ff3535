// File: platform/duilib/label_ui.h
//
// A text on a background. Default text format: left, vertically centred, one line; a
// one-line left-aligned text may run past the label's right edge into the free space
// beside it. Extra skin attribute: autocalcwidth="true" makes the label as wide as its text
// (plus text padding), at most as wide as the layout has room for; with wordbreak="true"
// the text then wraps at that width.
//
// Thread-safety: UI thread only.
#pragma once

#include "platform/duilib/control_ui.h"

namespace DuiLib {

class CLabelUI : public CControlUI {
 public:
  std::u16string_view GetClass() const override;
  bool SetAttribute(std::string_view name, std::string_view value) override;
  win::SIZE EstimateSize(win::SIZE available) const override;
  void DoPaint(internal::Surface& surface, const win::RECT& clip) override;

  bool GetAutoCalcWidth() const { return auto_calc_width_; }
  void SetAutoCalcWidth(bool on);

 private:
  bool auto_calc_width_ = false;
};

}  // namespace DuiLib
