/*
 * Builds and runs the skinned modal box. Show creates the window, fills the controls that
 * InitWindow bound by name, and hides any button whose text is empty. It then runs the modal loop.
 * Notify turns button clicks into close codes, which the loop returns through Show.
 */
#include "installer/ui/tiny_message_box.h"

#include <memory>

#include "installer/feedback_page.h"

namespace {

// Returns null when the control is missing or its class differs. A skin with the wrong control
// type therefore leaves the pointer null, and Show's guarded calls skip it.
template <typename T>
T* BindAs(DuiLib::CPaintManagerUI& pm, std::u16string_view name, std::u16string_view kind) {
  DuiLib::CControlUI* control = pm.FindControl(name);
  if (control == nullptr || control->GetClass() != kind) return nullptr;
  return static_cast<T*>(control);
}

}  // namespace

int TinyMessageBox::Show(win::HWND owner, std::u16string_view title, std::u16string_view content,
                         std::u16string_view confirm, std::u16string_view cancel) {
  // The box is owned here and deleted when Show returns, after the modal loop has ended.
  std::unique_ptr<TinyMessageBox> box(new TinyMessageBox());
  box->Create(owner, u"korvane_install_messagebox", 0x96C80000, win::WS_EX_WINDOWEDGE, win::CW_USEDEFAULT,
              win::CW_USEDEFAULT, 0, 0);
  if (box->title_label != nullptr) box->title_label->SetText(title);
  if (box->content_label != nullptr) box->content_label->SetText(content);
  if (box->confirm_btn != nullptr) {
    if (!confirm.empty()) {
      box->confirm_btn->SetText(confirm);
    } else {
      box->confirm_btn->SetVisible(false);
    }
  }
  if (box->cancel_btn != nullptr) {
    if (!cancel.empty()) {
      box->cancel_btn->SetText(cancel);
    } else {
      box->cancel_btn->SetVisible(false);
      // With cancel hidden, a left padding of 210 moves confirm to where the pair would end.
      if (box->confirm_btn != nullptr) box->confirm_btn->SetPadding(win::RECT{210, 0, 0, 0});
    }
  }
  box->CenterWindow();
  // The loop's result is the code of the close request: 1, -1 or 0.
  int result = static_cast<int>(box->ShowModal());
  return result;
}

void TinyMessageBox::InitWindow() {
  close_btn = BindAs<DuiLib::CButtonUI>(m_pm, u"close_btn", u"Button");
  confirm_btn = BindAs<DuiLib::CButtonUI>(m_pm, u"confirm_btn", u"Button");
  cancel_btn = BindAs<DuiLib::CButtonUI>(m_pm, u"cancel_btn", u"Button");
  title_label = BindAs<DuiLib::CLabelUI>(m_pm, u"title_label", u"Label");
  content_label = BindAs<DuiLib::CLabelUI>(m_pm, u"content_label", u"Label");
  feedback_icon = BindAs<DuiLib::CButtonUI>(m_pm, u"feedback_icon", u"Button");
  feedback_label = BindAs<DuiLib::CButtonUI>(m_pm, u"feedback_label", u"Button");
}

void TinyMessageBox::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != u"click" || msg.pSender == nullptr) return;
  // Null senders were rejected above, so pointers that were never bound cannot match.
  if (msg.pSender == close_btn) {
    Close(0);
  } else if (msg.pSender == confirm_btn) {
    Close(1);
  } else if (msg.pSender == cancel_btn) {
    // -1 wraps when cast to the unsigned close code. The cast back to int in Show restores -1.
    Close(static_cast<win::UINT>(-1));
  } else if (msg.pSender == feedback_icon || msg.pSender == feedback_label) {
    OnClickButtonFeedback();
  }
}

void TinyMessageBox::OnClickButtonFeedback() { OpenFeedbackPage(); }
