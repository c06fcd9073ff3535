// File: platform/duilib/paint_manager_ui.h
//
// The paint manager: the process-wide resource settings of the kit (the module instance,
// the resource folder, and where skin files come from: files in that folder or a ZIP
// archive held in memory, e.g. the executable's "ZIPRES" resource), and per window the
// control tree, lookup by name or point, timers, notifications, the window settings a skin
// gives (size, largest size, caption area, transparency, shadow, fonts), layout, drawing,
// and the mouse and keyboard handling that gives hot, pushed and focused controls.
//
//   CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath());
//   CPaintManagerUI::SetResourceKind(DuiLib::ResourceKind::kZipInResource);
//   CPaintManagerUI::SetResourceZip(data, size);   // held, not copied: keep it alive
//
// Timers: SetTimer(control, id, ms) starts (or restarts) a repeating timer; each tick sends
// "timer" from the control with wParam = id, also while the control is hidden. Timers end
// with KillTimer, when their control is destroyed, or when the window closes.
//
// Thread-safety: UI thread only (posting to it: WindowImplBase::PostTask).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/duilib/control_ui.h"
#include "platform/duilib/ui_notify.h"
#include "platform/duilib/win_window.h"
#include "platform/resource.h"

namespace DuiLib {

namespace internal {
class Font;
class Surface;
}  // namespace internal

enum class ResourceKind {
  kFolder,         // skin files are files under the resource path
  kZipInResource,  // skin files are entries of the archive given to SetResourceZip
};

struct FontDescription {
  int id = 0;
  std::u16string face;
  int size = 0;
  bool bold = false;
};

struct ShadowStyle {
  bool enabled = false;
  int size = 0;
  win::POINT offset;
  std::uint32_t color = 0;
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  // --- Process-wide resources ---
  static void SetInstance(win::HINSTANCE instance);
  static win::HINSTANCE GetInstance();
  // The executable's folder as a Windows path ending in "\".
  static std::u16string GetInstancePath();
  static void SetResourcePath(std::u16string_view path);
  static void SetResourceKind(ResourceKind kind);
  // The skin archive; the memory must outlive every window (a resource does).
  static void SetResourceZip(const void* data, std::size_t size);
  // The bytes of a skin file ("korvan_install_ui.xml", "img/qzv.png") from the current
  // resources; nullopt when missing or when the archive cannot be read.
  static std::optional<std::vector<std::uint8_t>> LoadResourceFile(std::u16string_view name);

  // --- One window ---
  void Init(win::HWND hwnd);
  win::HWND GetPaintWindow() const { return hwnd_; }
  // Takes the control tree; the previous one is destroyed.
  bool AttachDialog(std::unique_ptr<CControlUI> root);
  CControlUI* GetRoot() const { return root_.get(); }
  CControlUI* FindControl(std::u16string_view name) const;
  CControlUI* FindControl(win::POINT pt) const;

  bool SetTimer(CControlUI* control, win::UINT id, win::UINT elapse_ms);
  bool KillTimer(CControlUI* control, win::UINT id);

  void AddNotifier(INotifyUI* notifier);
  void SendNotify(CControlUI* control, std::u16string_view type, win::WPARAM wparam = 0,
                  win::LPARAM lparam = 0);

  void Invalidate() { invalid_ = true; }
  void NeedUpdate() { need_layout_ = invalid_ = true; }

  // --- Window settings from the skin ---
  win::SIZE GetInitSize() const { return init_size_; }
  void SetInitSize(win::SIZE size) { init_size_ = size; }
  win::SIZE GetMaxInfo() const { return max_info_; }
  void SetMaxInfo(win::SIZE size) { max_info_ = size; }
  // Left, top and right insets and the height of the area that drags the window.
  win::RECT GetCaptionRect() const { return caption_; }
  void SetCaptionRect(const win::RECT& caption) { caption_ = caption; }
  bool IsTransparent() const { return transparent_; }
  void SetTransparent(bool transparent) { transparent_ = transparent; }
  const ShadowStyle& GetShadow() const { return shadow_; }
  void SetShadow(const ShadowStyle& shadow) { shadow_ = shadow; }
  void AddFont(int id, std::u16string_view face, int size, bool bold);
  const std::vector<FontDescription>& GetFontDescriptions() const { return fonts_; }
  // The font of an id; the first font added stands for -1 and unknown ids.
  std::shared_ptr<internal::Font> GetFont(int id) const;

  // --- The kit's internals ---
  const internal::Surface* GetImage(std::u16string_view name) const;
  bool IsHot(const CControlUI* control) const { return control == hot_; }
  bool IsPushed(const CControlUI* control) const { return control == pushed_; }
  bool IsFocused(const CControlUI* control) const { return control == focus_; }
  CControlUI* GetFocus() const { return focus_; }
  // Forgets a control that is going away (hot, pushed, focus, timers).
  void ReleaseControl(CControlUI* control);

  win::SIZE GetClientSize() const { return client_size_; }
  void SetClientSize(win::SIZE size);
  void UpdateLayout();
  bool IsInvalid() const { return invalid_; }
  // Lays out if needed and draws the window into surface (resized to the client size).
  void Render(internal::Surface& surface);

  // Input in client coordinates. OnMouseDown returns true when the press is on the
  // caption area and no control: the window is to be dragged.
  void OnMouseMove(win::POINT pt);
  bool OnMouseDown(win::POINT pt);
  void OnMouseUp(win::POINT pt);
  void OnMouseLeave();
  // Forgets the hot and pushed controls (the window was disabled).
  void CancelMouse();
  void OnTextInput(std::u16string_view text);
  void OnBackspace();

 private:
  win::HWND hwnd_ = nullptr;
  std::unique_ptr<CControlUI> root_;
  std::vector<INotifyUI*> notifiers_;
  std::vector<FontDescription> fonts_;
  win::SIZE init_size_;
  win::SIZE max_info_;
  win::RECT caption_;
  bool transparent_ = false;
  ShadowStyle shadow_;
  win::SIZE client_size_;
  bool need_layout_ = true;
  bool invalid_ = true;
  CControlUI* hot_ = nullptr;
  CControlUI* pushed_ = nullptr;
  CControlUI* focus_ = nullptr;
};

}  // namespace DuiLib
