/*
 * Lays out, paints and hit-tests a tree of owned child controls. The plain container's SetPos
 * gives each visible, non-floating child the container's rectangle less its padding, trimmed to
 * its fixed size. The vertical and horizontal layouts instead run Stack along one axis. Every
 * variant then runs PlaceFloating. Painting walks the children forward and hit-testing walks them
 * backward. SetManager passes the manager down the tree, so later Invalidate and NeedUpdate calls
 * reach it.
 */
#include "platform/duilib/container_ui.h"

#include <algorithm>

#include "platform/duilib/internal/surface.h"

namespace DuiLib {
namespace {

win::LONG Width(const win::RECT& r) { return r.right - r.left; }
win::LONG Height(const win::RECT& r) { return r.bottom - r.top; }

// One axis of a stacking layout. main = along the stack, cross = across it.
struct Axis {
  // True stacks along y and false along x; the accessors map padding and sizes so that Stack is
  // written once for both directions.
  bool vertical;
  win::LONG Lead(const win::RECT& pad) const { return vertical ? pad.top : pad.left; }
  win::LONG Trail(const win::RECT& pad) const { return vertical ? pad.bottom : pad.right; }
  win::LONG CrossLead(const win::RECT& pad) const { return vertical ? pad.left : pad.top; }
  win::LONG CrossTrail(const win::RECT& pad) const { return vertical ? pad.right : pad.bottom; }
  win::LONG Main(win::SIZE s) const { return vertical ? s.cy : s.cx; }
  win::LONG Cross(win::SIZE s) const { return vertical ? s.cx : s.cy; }
};

// Works in two passes. The first sums the padding and fixed main sizes of visible, non-floating
// children and counts those whose main size is 0. The second splits the leftover equally among
// those, gives the last one the division remainder, and places each child at a running cursor.
// Example: main_room 100 and fixed 39 with three shared children gives rest 61, share 20 and
// remainder 1, so the third child gets 21.
void Stack(const std::vector<std::unique_ptr<CControlUI>>& items, const win::RECT& rc, Axis axis) {
  win::LONG main_room = axis.vertical ? Height(rc) : Width(rc);
  win::LONG cross_room = axis.vertical ? Width(rc) : Height(rc);
  // The size offered to EstimateSize is the full main room and the cross room less the child's own
  // cross padding.
  auto available = [&](const CControlUI& c) {
    win::RECT pad = c.GetPadding();
    win::LONG cross = cross_room - axis.CrossLead(pad) - axis.CrossTrail(pad);
    return axis.vertical ? win::SIZE{cross, main_room} : win::SIZE{main_room, cross};
  };
  // First pass: what the fixed children take, and how many share the rest.
  win::LONG fixed = 0;
  int shared = 0;
  for (const auto& item : items) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    win::RECT pad = item->GetPadding();
    fixed += axis.Lead(pad) + axis.Trail(pad);
    win::LONG main = axis.Main(item->EstimateSize(available(*item)));
    if (main > 0) {
      fixed += main;
    } else {
      ++shared;
    }
  }
  // Clamped at 0, so when fixed children overflow, shared children get 0 and the overflow runs
  // past the end of rc.
  win::LONG rest = std::max<win::LONG>(0, main_room - fixed);
  win::LONG share = shared > 0 ? rest / shared : 0;
  win::LONG remainder = shared > 0 ? rest - share * shared : 0;

  win::LONG cursor = axis.vertical ? rc.top : rc.left;
  int seen_shared = 0;
  for (const auto& item : items) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    win::RECT pad = item->GetPadding();
    win::SIZE want = item->EstimateSize(available(*item));
    win::LONG main = axis.Main(want);
    if (main <= 0) {
      ++seen_shared;
      // seen_shared reaches shared only at the last shared child, which therefore takes the
      // remainder. This assumes EstimateSize gives the same answer in both passes.
      main = share + (seen_shared == shared ? remainder : 0);
    }
    win::LONG cross = axis.Cross(want);
    // Without a fixed cross size, the child stretches across the room left after its cross
    // padding; a fixed cross size is not limited to that room.
    if (cross <= 0) cross = cross_room - axis.CrossLead(pad) - axis.CrossTrail(pad);
    cursor += axis.Lead(pad);
    win::LONG cross_start = (axis.vertical ? rc.left : rc.top) + axis.CrossLead(pad);
    win::RECT place = axis.vertical
                          ? win::RECT{cross_start, cursor, cross_start + cross, cursor + main}
                          : win::RECT{cursor, cross_start, cursor + main, cross_start + cross};
    item->SetPos(place);
    cursor += main + axis.Trail(pad);
  }
}

}  // namespace

std::u16string_view CContainerUI::GetClass() const { return u"Container"; }

bool CContainerUI::Add(std::unique_ptr<CControlUI> control) {
  if (!control) return false;
  // The container passes itself as parent. If it has no manager yet, a later SetManager on the
  // container hands one down to this child.
  control->SetManager(manager_, this);
  items_.push_back(std::move(control));
  NeedUpdate();
  return true;
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return items_[static_cast<std::size_t>(index)].get();
}

void CContainerUI::SetPos(const win::RECT& rc) {
  CControlUI::SetPos(rc);
  for (const auto& item : items_) {
    if (!item->IsVisible() || item->IsFloat()) continue;
    win::RECT pad = item->GetPadding();
    // Each child is offered the container's whole size, not the padded size.
    win::SIZE want = item->EstimateSize({Width(rc), Height(rc)});
    win::RECT place{rc.left + pad.left, rc.top + pad.top, rc.right - pad.right, rc.bottom - pad.bottom};
    // A fixed size keeps the child's top-left at the padded corner and ignores the right or bottom
    // padding; a size of 0 stretches the child to the padded edge.
    if (want.cx > 0) place.right = place.left + want.cx;
    if (want.cy > 0) place.bottom = place.top + want.cy;
    item->SetPos(place);
  }
  PlaceFloating(rc);
}

void CContainerUI::PlaceFloating(const win::RECT& rc) {
  for (const auto& item : items_) {
    if (!item->IsVisible() || !item->IsFloat()) continue;
    win::RECT pos = item->GetFloatPos();
    // pos is an offset from the container's top-left corner. For example, rc left 10, top 20 with
    // pos 5,5,55,35 gives 15,25,65,55.
    win::RECT place{rc.left + pos.left, rc.top + pos.top, rc.left + pos.right, rc.top + pos.bottom};
    win::SIZE want = item->EstimateSize({Width(rc), Height(rc)});
    // An empty or inverted width or height in pos falls back to the child's fixed size, if it has
    // one.
    if (Width(place) <= 0 && want.cx > 0) place.right = place.left + want.cx;
    if (Height(place) <= 0 && want.cy > 0) place.bottom = place.top + want.cy;
    item->SetPos(place);
  }
}

void CContainerUI::DoPaint(internal::Surface& surface, const win::RECT& clip) {
  CControlUI::DoPaint(surface, clip);
  // Children paint after the container's own background, text and border, in order, so later ones
  // cover earlier ones. A hidden child skips its whole subtree.
  for (const auto& item : items_)
    if (item->IsVisible()) item->DoPaint(surface, clip);
}

CControlUI* CContainerUI::FindControl(std::u16string_view name) {
  // Searches depth-first with the container itself first, so on duplicate names the first match in
  // document order wins.
  if (CControlUI* self = CControlUI::FindControl(name)) return self;
  for (const auto& item : items_)
    if (CControlUI* found = item->FindControl(name)) return found;
  return nullptr;
}

CControlUI* CContainerUI::FindControlAt(win::POINT pt) {
  if (!IsVisible()) return nullptr;
  // Reverse order tests the child painted last, which is on top, first. The container itself only
  // catches the point when no child does.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it)
    if (CControlUI* found = (*it)->FindControlAt(pt)) return found;
  return CControlUI::FindControlAt(pt);
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  CControlUI::SetManager(manager, parent);
  // Each child gets this container as parent again, so re-attaching a subtree updates every level.
  for (const auto& item : items_) item->SetManager(manager, this);
}

std::u16string_view CVerticalLayoutUI::GetClass() const { return u"VerticalLayout"; }

void CVerticalLayoutUI::SetPos(const win::RECT& rc) {
  CControlUI::SetPos(rc);
  Stack(items_, rc, Axis{true});
  PlaceFloating(rc);
}

std::u16string_view CHorizontalLayoutUI::GetClass() const { return u"HorizontalLayout"; }

void CHorizontalLayoutUI::SetPos(const win::RECT& rc) {
  CControlUI::SetPos(rc);
  Stack(items_, rc, Axis{false});
  PlaceFloating(rc);
}

}  // namespace DuiLib
