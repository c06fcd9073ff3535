// File: platform/duilib/container_ui.h
//
// Controls that hold controls. CContainerUI gives each child its own rectangle less its
// padding; the two layouts stack their children:
//
// CVerticalLayoutUI, top to bottom: each shown child takes its padding's top, then its
// fixed height (or, without one, an equal share of the height the others leave), then its
// padding's bottom; its width is its fixed width or the layout's width less its left and
// right padding, starting after its left padding. CHorizontalLayoutUI is the same from left
// to right, with children placed at the top of the layout. Hidden children take no room.
// A floating child (float="true") takes no room either; it is placed at its pos rectangle,
// relative to the container's top-left corner.
//
// Children are drawn in document order, each over the ones before; the mouse finds the
// last drawn first. Children are not clipped to their container, only to the window.
//
// Thread-safety: UI thread only.
#pragma once

#include <memory>
#include <vector>

#include "platform/duilib/control_ui.h"

namespace DuiLib {

class CContainerUI : public CControlUI {
 public:
  std::u16string_view GetClass() const override;

  // Appends a child, taking it.
  bool Add(std::unique_ptr<CControlUI> control);
  int GetCount() const { return static_cast<int>(items_.size()); }
  CControlUI* GetItemAt(int index) const;

  void SetPos(const win::RECT& rc) override;
  void DoPaint(internal::Surface& surface, const win::RECT& clip) override;
  CControlUI* FindControl(std::u16string_view name) override;
  CControlUI* FindControlAt(win::POINT pt) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent) override;

 protected:
  // Places the floating children after a layout has placed the others.
  void PlaceFloating(const win::RECT& rc);
  std::vector<std::unique_ptr<CControlUI>> items_;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  std::u16string_view GetClass() const override;
  void SetPos(const win::RECT& rc) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  std::u16string_view GetClass() const override;
  void SetPos(const win::RECT& rc) override;
};

}  // namespace DuiLib
