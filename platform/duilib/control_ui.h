// File: platform/duilib/control_ui.h
//
// The base of every control of the kit: name, kind, text and its look (colour, font,
// alignment, padding inside the control), background colour and image, border, visibility,
// enabled state, and the geometry a layout uses (fixed width/height, padding around the
// control, floating position). Positions are client coordinates of the window after layout.
//
// Skin attributes (the builder calls SetAttribute): name, width, height, padding, float,
// pos, visible, enabled, text, textcolor, font, align (left|center|right), valign
// (top|vcenter|bottom), wordbreak, textpadding, bkimage, bkcolor, bordercolor, bordersize,
// resourcetext. Images are file names inside the skin ("img/bkg_main.png").
//
// Thread-safety: UI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/duilib/win_window.h"

namespace DuiLib {

class CPaintManagerUI;
namespace internal {
class Surface;
}

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  // The kind, as the skin element names it: "Control", "Label", "Button", "Option",
  // "Edit", "Progress", "Container", "VerticalLayout", "HorizontalLayout".
  virtual std::u16string_view GetClass() const;

  const std::u16string& GetName() const { return name_; }
  void SetName(std::u16string_view name) { name_ = std::u16string(name); }
  CControlUI* GetParent() const { return parent_; }
  CPaintManagerUI* GetManager() const { return manager_; }

  const std::u16string& GetText() const { return text_; }
  virtual void SetText(std::u16string_view text);
  std::uint32_t GetTextColor() const { return text_color_; }
  void SetTextColor(std::uint32_t argb);
  int GetFont() const { return font_; }  // -1: the window's default font
  void SetFont(int id);
  win::RECT GetTextPadding() const { return text_padding_; }
  void SetTextPadding(const win::RECT& padding);
  bool IsResourceText() const { return resource_text_; }
  // Alignment and wrapping in effect (internal::TextFormat flags).
  unsigned GetTextStyle() const { return TextFormat(); }

  const std::u16string& GetBkImage() const { return bk_image_; }
  void SetBkImage(std::u16string_view image);
  std::uint32_t GetBkColor() const { return bk_color_; }
  void SetBkColor(std::uint32_t argb);
  void SetBorderColor(std::uint32_t argb);
  void SetBorderSize(int size);

  bool IsVisible() const { return visible_; }
  virtual void SetVisible(bool visible);
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  // Visible itself and inside visible containers.
  bool IsShown() const;

  win::RECT GetPadding() const { return padding_; }
  void SetPadding(const win::RECT& padding);
  int GetFixedWidth() const { return fixed_width_; }
  void SetFixedWidth(int width);
  int GetFixedHeight() const { return fixed_height_; }
  void SetFixedHeight(int height);
  bool IsFloat() const { return float_; }
  void SetFloat(bool floating);
  // A floating control's rectangle relative to its parent's top-left corner.
  win::RECT GetFloatPos() const { return float_pos_; }
  void SetFloatPos(const win::RECT& pos);

  // Where the last layout put the control (client coordinates).
  const win::RECT& GetPos() const { return pos_; }
  virtual void SetPos(const win::RECT& rc);

  // Applies one skin attribute; false when the name is not one of the control's.
  virtual bool SetAttribute(std::string_view name, std::string_view value);

  // --- Used by layouts, the builder and the paint manager. ---
  // The size the control asks for in a layout; 0 in a dimension means "what is left".
  virtual win::SIZE EstimateSize(win::SIZE available) const;
  virtual void DoPaint(internal::Surface& surface, const win::RECT& clip);
  // This control or one inside it with that name.
  virtual CControlUI* FindControl(std::u16string_view name);
  // The topmost shown control at the point that reacts to the mouse (buttons, options,
  // edits; disabled ones too, so that they swallow the click), or nullptr.
  virtual CControlUI* FindControlAt(win::POINT pt);
  virtual bool TakesMouse() const { return false; }
  // A completed click (press and release on the control); sends "click".
  virtual void Activate();
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent);
  void Invalidate();
  void NeedUpdate();

 protected:
  // The text formats (internal::TextFormat) used when the skin does not set align/valign.
  virtual unsigned DefaultTextFormat() const;
  unsigned TextFormat() const;
  void PaintBackground(internal::Surface& surface, const win::RECT& clip);
  void PaintImage(internal::Surface& surface, std::u16string_view image, const win::RECT& clip);
  void PaintText(internal::Surface& surface, const win::RECT& clip, bool clip_to_control = true);
  void PaintBorder(internal::Surface& surface, const win::RECT& clip);
  int TextWidth() const;

  CPaintManagerUI* manager_ = nullptr;
  CControlUI* parent_ = nullptr;

 private:
  std::u16string name_;
  std::u16string text_;
  std::uint32_t text_color_ = 0xFF000000;
  int font_ = -1;
  win::RECT text_padding_;
  int align_ = -1;   // internal::TextFormat horizontal part, -1 default
  int valign_ = -1;  // vertical part, -1 default
  bool word_break_ = false;
  bool resource_text_ = false;
  std::u16string bk_image_;
  std::uint32_t bk_color_ = 0;
  std::uint32_t border_color_ = 0;
  int border_size_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  win::RECT padding_;
  int fixed_width_ = 0;
  int fixed_height_ = 0;
  bool float_ = false;
  win::RECT float_pos_;
  win::RECT pos_;
};

}  // namespace DuiLib
