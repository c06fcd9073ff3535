/*
 * Implements the base control: state setters, skin attribute parsing, default sizing, painting,
 * hit-testing and the click notification. Each setter stores its value and then asks the manager
 * either to repaint (Invalidate) or to lay out again (NeedUpdate), depending on whether the change
 * can move or resize anything. Both calls do nothing until SetManager has given the control a
 * manager. Painting is split into background, image, text and border helpers that subclasses reuse
 * and layer in their own DoPaint.
 */
#include "platform/duilib/control_ui.h"

#include "platform/duilib/internal/font.h"
#include "platform/duilib/internal/skin_values.h"
#include "platform/duilib/internal/surface.h"
#include "platform/duilib/paint_manager_ui.h"
#include "platform/text.h"

namespace DuiLib {

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
  // Tells the manager this control is going away; a control never given a manager skips this.
  if (manager_ != nullptr) manager_->ReleaseControl(this);
}

std::u16string_view CControlUI::GetClass() const { return u"Control"; }

void CControlUI::SetText(std::u16string_view text) {
  // Equal text returns early, so setting the same text triggers no new layout.
  if (text_ == text) return;
  text_ = std::u16string(text);
  // A control sized by its text moves its neighbours.
  NeedUpdate();
}

void CControlUI::SetTextColor(std::uint32_t argb) {
  text_color_ = argb;
  Invalidate();
}

void CControlUI::SetFont(int id) {
  font_ = id;
  NeedUpdate();
}

void CControlUI::SetTextPadding(const win::RECT& padding) {
  text_padding_ = padding;
  NeedUpdate();
}

void CControlUI::SetBkImage(std::u16string_view image) {
  bk_image_ = std::u16string(image);
  Invalidate();
}

void CControlUI::SetBkColor(std::uint32_t argb) {
  bk_color_ = argb;
  Invalidate();
}

void CControlUI::SetBorderColor(std::uint32_t argb) {
  border_color_ = argb;
  Invalidate();
}

void CControlUI::SetBorderSize(int size) {
  border_size_ = size;
  Invalidate();
}

void CControlUI::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  NeedUpdate();
}

void CControlUI::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // Enabled state changes only the look, not the layout, so a repaint is enough.
  Invalidate();
}

bool CControlUI::IsShown() const {
  // Walks up the parent chain; a root or unattached control checks only itself.
  for (const CControlUI* c = this; c != nullptr; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

void CControlUI::SetPadding(const win::RECT& padding) {
  padding_ = padding;
  NeedUpdate();
}

void CControlUI::SetFixedWidth(int width) {
  // Negative widths clamp to 0, which EstimateSize reports as "take what is left".
  fixed_width_ = width < 0 ? 0 : width;
  NeedUpdate();
}

void CControlUI::SetFixedHeight(int height) {
  fixed_height_ = height < 0 ? 0 : height;
  NeedUpdate();
}

void CControlUI::SetFloat(bool floating) {
  float_ = floating;
  NeedUpdate();
}

void CControlUI::SetFloatPos(const win::RECT& pos) {
  float_pos_ = pos;
  NeedUpdate();
}

void CControlUI::SetPos(const win::RECT& rc) {
  // The base SetPos only stores and repaints. Containers override it and place their children
  // after calling it.
  pos_ = rc;
  Invalidate();
}

bool CControlUI::SetAttribute(std::string_view name, std::string_view value) {
  using namespace internal;
  // The conversion runs lazily, only for the attributes that need UTF-16.
  auto text = [&] { return platform::Utf8ToUtf16(value); };
  if (name == "name") {
    SetName(text());
  } else if (name == "width") {
    if (auto v = ParseInt(value)) SetFixedWidth(*v);
  } else if (name == "height") {
    if (auto v = ParseInt(value)) SetFixedHeight(*v);
  } else if (name == "padding") {
    if (auto v = ParseRect(value)) SetPadding(*v);
  } else if (name == "float") {
    if (auto v = ParseBool(value)) SetFloat(*v);
  } else if (name == "pos") {
    if (auto v = ParseRect(value)) SetFloatPos(*v);
  } else if (name == "visible") {
    if (auto v = ParseBool(value)) SetVisible(*v);
  } else if (name == "enabled") {
    if (auto v = ParseBool(value)) SetEnabled(*v);
  } else if (name == "text") {
    SetText(text());
  } else if (name == "textcolor") {
    if (auto v = ParseColor(value)) SetTextColor(*v);
  } else if (name == "font") {
    if (auto v = ParseInt(value)) SetFont(*v);
  } else if (name == "textpadding") {
    if (auto v = ParseRect(value)) SetTextPadding(*v);
  } else if (name == "align") {
    // An unknown align or valign value keeps the previous setting but still returns true. These
    // two attributes store the value without asking for a repaint.
    if (value == "left") align_ = kAlignLeft;
    if (value == "center") align_ = kAlignCenter;
    if (value == "right") align_ = kAlignRight;
  } else if (name == "valign") {
    if (value == "top") valign_ = kValignTop;
    if (value == "vcenter") valign_ = kValignCenter;
    if (value == "bottom") valign_ = kValignBottom;
  } else if (name == "wordbreak") {
    if (auto v = ParseBool(value)) word_break_ = *v;
  } else if (name == "resourcetext") {
    if (auto v = ParseBool(value)) resource_text_ = *v;
  } else if (name == "bkimage") {
    SetBkImage(text());
  } else if (name == "bkcolor") {
    if (auto v = ParseColor(value)) SetBkColor(*v);
  } else if (name == "bordercolor") {
    if (auto v = ParseColor(value)) SetBorderColor(*v);
  } else if (name == "bordersize") {
    if (auto v = ParseInt(value)) SetBorderSize(*v);
  } else {
    return false;
  }
  return true;
}

// The available size is ignored: the base control asks only for its fixed size, where 0 means
// stretch.
win::SIZE CControlUI::EstimateSize(win::SIZE) const { return {fixed_width_, fixed_height_}; }

void CControlUI::DoPaint(internal::Surface& surface, const win::RECT& clip) {
  PaintBackground(surface, clip);
  PaintText(surface, clip);
  PaintBorder(surface, clip);
}

CControlUI* CControlUI::FindControl(std::u16string_view name) {
  return name_ == name ? this : nullptr;
}

CControlUI* CControlUI::FindControlAt(win::POINT pt) {
  // Hidden controls and those that don't take the mouse return nullptr. Enabled state is not
  // checked, so disabled controls still catch clicks.
  if (!visible_ || !TakesMouse() || !internal::Contains(pos_, pt)) return nullptr;
  return this;
}

void CControlUI::Activate() {
  if (manager_ != nullptr) manager_->SendNotify(this, u"click");
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
  manager_ = manager;
  parent_ = parent;
}

void CControlUI::Invalidate() {
  if (manager_ != nullptr) manager_->Invalidate();
}

void CControlUI::NeedUpdate() {
  if (manager_ != nullptr) manager_->NeedUpdate();
}

unsigned CControlUI::DefaultTextFormat() const {
  return internal::kAlignLeft | internal::kValignCenter;
}

unsigned CControlUI::TextFormat() const {
  unsigned def = DefaultTextFormat();
  // Bits 0–1 of the default are its horizontal part and bits 2–3 its vertical part, and an
  // explicit align or valign replaces only its own half. For example, a button whose default is
  // center|vcenter, given align=left, ends up with kAlignLeft plus the default's vertical bits.
  unsigned h = align_ >= 0 ? static_cast<unsigned>(align_) : (def & 3u);
  unsigned v = valign_ >= 0 ? static_cast<unsigned>(valign_) : (def & 12u);
  return h | v | (word_break_ ? static_cast<unsigned>(internal::kWordBreak) : 0u);
}

void CControlUI::PaintBackground(internal::Surface& surface, const win::RECT& clip) {
  // A colour of 0 means no fill, and the background image is drawn over the colour.
  if (bk_color_ != 0) surface.FillRect(pos_, bk_color_, clip);
  PaintImage(surface, bk_image_, clip);
}

void CControlUI::PaintImage(internal::Surface& surface, std::u16string_view image,
                            const win::RECT& clip) {
  if (manager_ == nullptr || image.empty()) return;
  // An image the manager can't supply is skipped silently.
  if (const internal::Surface* img = manager_->GetImage(image)) surface.DrawImage(*img, pos_, clip);
}

void CControlUI::PaintText(internal::Surface& surface, const win::RECT& clip, bool clip_to_control) {
  if (manager_ == nullptr || text_.empty()) return;
  auto font = manager_->GetFont(font_);
  // A font id the manager has no font for, including the default -1, draws no text.
  if (!font) return;
  win::RECT box{pos_.left + text_padding_.left, pos_.top + text_padding_.top,
                pos_.right - text_padding_.right, pos_.bottom - text_padding_.bottom};
  win::RECT text_clip = clip;
  if (!clip_to_control) {
    // A single line may run past the control's right edge into the free space beside it.
    box.right = std::max(box.right, box.left + font->Measure(text_));
    text_clip = internal::Intersect(clip, {box.left, pos_.top, box.right, pos_.bottom});
  }
  font->Draw(surface, text_, box, text_color_, TextFormat(), text_clip);
}

void CControlUI::PaintBorder(internal::Surface& surface, const win::RECT& clip) {
  // Both the border size and the colour must be non-zero.
  if (border_size_ > 0 && border_color_ != 0)
    surface.FrameRect(pos_, border_color_, border_size_, clip);
}

int CControlUI::TextWidth() const {
  // Returns 0 without a manager, text or font, the same cases in which PaintText draws nothing.
  if (manager_ == nullptr || text_.empty()) return 0;
  auto font = manager_->GetFont(font_);
  return font ? font->Measure(text_) : 0;
}

}  // namespace DuiLib
