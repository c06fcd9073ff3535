/*
 * Keeps the process-wide resource settings in the shared Resources object and, per window, the
 * control tree, fonts and the raw hot, pushed and focus pointers into that tree. Input handlers
 * lay out first, so hit tests use current positions. Render lays out, clears, paints the root,
 * adds the shadow and clears the invalid flag. ReleaseControl and AttachDialog clear those raw
 * pointers, so none of them outlives its control.
 */
#include "platform/duilib/paint_manager_ui.h"

#include <algorithm>

#include "platform/duilib/edit_ui.h"
#include "platform/duilib/internal/font.h"
#include "platform/duilib/internal/resources.h"
#include "platform/duilib/internal/surface.h"
#include "platform/duilib/internal/ui_loop.h"
#include "platform/file.h"
#include "platform/folders.h"

namespace DuiLib {
namespace {

using internal::Resources;
using internal::UiLoop;

// The face the kit uses when a skin names no font at all.
constexpr char16_t kDefaultFace[] = u"微软雅黑";

}  // namespace

CPaintManagerUI::CPaintManagerUI() = default;

CPaintManagerUI::~CPaintManagerUI() {
  // The controls release themselves while hot_ etc. are still valid members.
  root_.reset();
}

void CPaintManagerUI::SetInstance(win::HINSTANCE instance) { Resources::Get().instance = instance; }
win::HINSTANCE CPaintManagerUI::GetInstance() { return Resources::Get().instance; }

// The character count is capped at MAX_PATH before the string is built. Example:
// "C:\App\setup.exe" gives "C:\App\"; a path with no slash gives an empty string.
std::u16string CPaintManagerUI::GetInstancePath() {
  char16_t buffer[win::MAX_PATH + 1] = {};
  win::DWORD n = win::GetModuleFileNameW(nullptr, buffer, win::MAX_PATH + 1);
  std::u16string path(buffer, std::min<win::DWORD>(n, win::MAX_PATH));
  std::size_t slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash + 1);
}

void CPaintManagerUI::SetResourcePath(std::u16string_view path) {
  Resources::Get().path = std::u16string(path);
  Resources::Get().Forget();
}

void CPaintManagerUI::SetResourceKind(ResourceKind kind) {
  Resources::Get().kind = kind;
  Resources::Get().Forget();
}

// Null data is always given a size of 0, whatever size was passed.
void CPaintManagerUI::SetResourceZip(const void* data, std::size_t size) {
  Resources::Get().SetZip({static_cast<const std::uint8_t*>(data), data == nullptr ? 0 : size});
}

std::optional<std::vector<std::uint8_t>> CPaintManagerUI::LoadResourceFile(std::u16string_view name) {
  return Resources::Get().Load(name);
}

void CPaintManagerUI::Init(win::HWND hwnd) { hwnd_ = hwnd; }

// A null tree is refused, and the current tree stays. Hot, pushed and focus are cleared before the
// move destroys the old tree they point into. The new root gets this manager and no parent.
bool CPaintManagerUI::AttachDialog(std::unique_ptr<CControlUI> root) {
  if (!root) return false;
  hot_ = pushed_ = focus_ = nullptr;
  root_ = std::move(root);
  root_->SetManager(this, nullptr);
  NeedUpdate();
  return true;
}

CControlUI* CPaintManagerUI::FindControl(std::u16string_view name) const {
  return root_ ? root_->FindControl(name) : nullptr;
}

CControlUI* CPaintManagerUI::FindControl(win::POINT pt) const {
  return root_ ? root_->FindControlAt(pt) : nullptr;
}

// Without a window nothing is started and the loop is not asked.
bool CPaintManagerUI::SetTimer(CControlUI* control, win::UINT id, win::UINT elapse_ms) {
  if (hwnd_ == nullptr) return false;
  return UiLoop::Get().SetTimer(hwnd_, control, id, elapse_ms);
}

// IfExists is used so that killing a timer never creates the loop. The result is false with no
// window or no loop.
bool CPaintManagerUI::KillTimer(CControlUI* control, win::UINT id) {
  UiLoop* loop = UiLoop::IfExists();
  return hwnd_ != nullptr && loop != nullptr && loop->KillTimer(hwnd_, control, id);
}

// Null and duplicate receivers are ignored. Delivery follows the order in which receivers were
// added.
void CPaintManagerUI::AddNotifier(INotifyUI* notifier) {
  if (notifier != nullptr && std::find(notifiers_.begin(), notifiers_.end(), notifier) == notifiers_.end())
    notifiers_.push_back(notifier);
}

void CPaintManagerUI::SendNotify(CControlUI* control, std::u16string_view type, win::WPARAM wparam,
                                 win::LPARAM lparam) {
  TNotifyUI msg{std::u16string(type), control, wparam, lparam};
  // A receiver may add receivers; deliver to those present now.
  std::vector<INotifyUI*> receivers = notifiers_;
  for (INotifyUI* n : receivers) n->Notify(msg);
}

// Adding an existing id replaces it and moves it to the end. Example: fonts 0, 1, then AddFont(0,
// …) gives 1, 0, so unknown ids now fall back to font 1.
void CPaintManagerUI::AddFont(int id, std::u16string_view face, int size, bool bold) {
  std::erase_if(fonts_, [id](const FontDescription& f) { return f.id == id; });
  fonts_.push_back(FontDescription{id, std::u16string(face), size, bold});
  NeedUpdate();
}

// The last entry with the id wins, then the first entry. With no fonts at all, the default face at
// size 12, not bold, is used.
std::shared_ptr<internal::Font> CPaintManagerUI::GetFont(int id) const {
  const FontDescription* entry = nullptr;
  for (const FontDescription& f : fonts_)
    if (f.id == id) entry = &f;
  if (entry == nullptr && !fonts_.empty()) entry = &fonts_.front();
  if (entry == nullptr) return internal::Font::Open({kDefaultFace, 12, false});
  return internal::Font::Open({entry->face, entry->size, entry->bold});
}

const internal::Surface* CPaintManagerUI::GetImage(std::u16string_view name) const {
  return Resources::Get().Image(name);
}

// Timers are killed only when the loop exists, so a control that goes away after the loop never
// creates it.
void CPaintManagerUI::ReleaseControl(CControlUI* control) {
  if (hot_ == control) hot_ = nullptr;
  if (pushed_ == control) pushed_ = nullptr;
  if (focus_ == control) focus_ = nullptr;
  if (UiLoop* loop = UiLoop::IfExists()) loop->KillTimers(control);
}

// An unchanged size costs no layout or repaint.
void CPaintManagerUI::SetClientSize(win::SIZE size) {
  if (size == client_size_) return;
  client_size_ = size;
  NeedUpdate();
}

void CPaintManagerUI::UpdateLayout() {
  if (!need_layout_) return;
  need_layout_ = false;
  // The root is always placed at the origin with the full client size.
  if (root_) root_->SetPos({0, 0, client_size_.cx, client_size_.cy});
}

void CPaintManagerUI::Render(internal::Surface& surface) {
  if (surface.width() != client_size_.cx || surface.height() != client_size_.cy)
    surface.Reset(client_size_.cx, client_size_.cy);
  UpdateLayout();
  // The surface is cleared to zero for a transparent window, and to all bits set otherwise.
  surface.Clear(transparent_ ? 0u : 0xFFFFFFFFu);
  if (root_ && root_->IsVisible()) root_->DoPaint(surface, surface.bounds());
  // No shadow is drawn when the colour's top byte is zero.
  if (shadow_.enabled && (shadow_.color >> 24) != 0)
    surface.AddShadow(shadow_.offset.x, shadow_.offset.y, shadow_.size, shadow_.color);
  invalid_ = false;
}

void CPaintManagerUI::OnMouseMove(win::POINT pt) {
  UpdateLayout();
  CControlUI* target = FindControl(pt);
  CControlUI* hot = nullptr;
  // While a control is pushed, only it can be hot, and only while the pointer is over it. A
  // disabled control never becomes hot.
  if (pushed_ != nullptr) {
    hot = target == pushed_ ? pushed_ : nullptr;
  } else if (target != nullptr && target->IsEnabled()) {
    hot = target;
  }
  if (hot != hot_) {
    hot_ = hot;
    Invalidate();
  }
}

// A press on an enabled control makes it both pushed and hot. Focus goes only to a CEditUI; any
// other press, even on a disabled control or on no control, clears focus.
bool CPaintManagerUI::OnMouseDown(win::POINT pt) {
  UpdateLayout();
  CControlUI* target = FindControl(pt);
  CControlUI* focus = nullptr;
  if (target != nullptr) {
    if (target->IsEnabled()) {
      pushed_ = hot_ = target;
      if (dynamic_cast<CEditUI*>(target) != nullptr) focus = target;
    }
  }
  if (focus != focus_) focus_ = focus;
  Invalidate();
  if (target != nullptr) return false;
  // Caption right is an inset from the client width. Example: width 400 and caption {0, 0, 40, 30}
  // give {0, 0, 360, 30}, so a press at (100, 10) on no control starts a drag.
  win::RECT caption{caption_.left, caption_.top, client_size_.cx - caption_.right, caption_.bottom};
  return internal::Contains(caption, pt);
}

// pushed_ is cleared before Activate runs. Activation needs the release to land on the control
// that was pressed while it is still enabled and shown.
void CPaintManagerUI::OnMouseUp(win::POINT pt) {
  UpdateLayout();
  CControlUI* pressed = pushed_;
  pushed_ = nullptr;
  CControlUI* target = FindControl(pt);
  hot_ = (target != nullptr && target->IsEnabled()) ? target : nullptr;
  Invalidate();
  if (pressed != nullptr && target == pressed && pressed->IsEnabled() && pressed->IsShown())
    pressed->Activate();
}

void CPaintManagerUI::OnMouseLeave() {
  if (hot_ == nullptr) return;
  hot_ = nullptr;
  Invalidate();
}

void CPaintManagerUI::CancelMouse() {
  hot_ = pushed_ = nullptr;
  Invalidate();
}

// Text is always appended at the end; there is no caret.
void CPaintManagerUI::OnTextInput(std::u16string_view text) {
  if (focus_ == nullptr || !focus_->IsEnabled() || !focus_->IsShown()) return;
  focus_->SetText(focus_->GetText() + std::u16string(text));
}

void CPaintManagerUI::OnBackspace() {
  if (focus_ == nullptr || !focus_->IsEnabled() || !focus_->IsShown()) return;
  std::u16string text = focus_->GetText();
  if (text.empty()) return;
  // A trailing surrogate pair is removed whole. Example: text ending in D83D DE00 loses both
  // units, and a lone unit loses just itself.
  bool pair = text.size() >= 2 && text.back() >= 0xDC00 && text.back() <= 0xDFFF &&
              text[text.size() - 2] >= 0xD800 && text[text.size() - 2] <= 0xDBFF;
  text.resize(text.size() - (pair ? 2 : 1));
  focus_->SetText(text);
}

}  // namespace DuiLib
