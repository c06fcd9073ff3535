/*
 * A modal picker window built from an inline skin, plus the path helpers it browses with.
 * FolderPickerWnd keeps the folder shown (empty means the drive list), that folder's sorted
 * subfolders and a page index. Show replaces the folder and resets to page 0; Fill pushes that
 * state into the entry buttons, the path field, the page label and the button states. Clicks
 * arrive through Notify. RunFolderPicker creates, centres and runs the window modally, then
 * returns what it chose.
 */
#include "platform/duilib/internal/folder_picker_window.h"

#include <algorithm>
#include <cwctype>
#include <filesystem>
#include <vector>

#include "platform/duilib/window_impl_base.h"
#include "platform/path.h"
#include "platform/text.h"

namespace DuiLib::internal {
namespace {

// Entries per page. The generated entry buttons and the index arithmetic in Notify and Fill all
// depend on it, and Notify reads a single trailing digit from each entry name.
constexpr int kPageSize = 8;

std::u16string PickerSkin() {
  std::u16string entries;
  // Generates the buttons entry_0 to entry_7 and splices them into a list layout 256 pixels high,
  // which holds eight 32-pixel rows.
  for (int i = 0; i < kPageSize; ++i) {
    entries += u"<Button name=\"entry_" + platform::Utf8ToUtf16(std::to_string(i)) +
               u"\" height=\"32\" align=\"left\" textpadding=\"12,0,0,0\" textcolor=\"#ff262626\" "
               u"hotbkcolor=\"#ffe6f2ff\"/>";
  }
  return uR"(<Window size="480,432" caption="0,0,0,44" transparent="false">
  <Font id="0" name="微软雅黑" size="14" bold="false"/>
  <Font id="1" name="微软雅黑" size="16" bold="true"/>
  <VerticalLayout bkcolor="#ffffffff" bordercolor="#ffd9d9d9" bordersize="1">
    <Label name="title_label" height="44" padding="16,0,16,0" font="1" textcolor="#ff262626"/>
    <Edit name="path_edit" height="32" padding="16,0,16,0" enabled="false" bkcolor="#fff2f2f2" textpadding="10,0,10,0" textcolor="#ff000000"/>
    <VerticalLayout height="256" padding="16,8,16,0">)" +
         entries + uR"(</VerticalLayout>
    <HorizontalLayout height="28" padding="16,8,16,0">
      <Button name="up_btn" width="72" text="上一级" textcolor="#ff0080ff" hotbkcolor="#ffe6f2ff"/>
      <Control/>
      <Button name="prev_btn" width="72" text="上一页" textcolor="#ff0080ff" hotbkcolor="#ffe6f2ff"/>
      <Label name="page_label" width="64" align="center" textcolor="#ff8c8c8c"/>
      <Button name="next_btn" width="72" text="下一页" textcolor="#ff0080ff" hotbkcolor="#ffe6f2ff"/>
    </HorizontalLayout>
    <HorizontalLayout height="36" padding="16,14,16,0">
      <Control/>
      <Button name="ok_btn" width="96" text="确定" bkcolor="#ff0080ff" hotbkcolor="#ff1a8cff" textcolor="#ffffffff"/>
      <Button name="cancel_btn" width="96" padding="8,0,0,0" text="取消" bordercolor="#ffd9d9d9" bordersize="1" hotbkcolor="#fff5f5f5" textcolor="#ff242424"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";
}

class FolderPickerWnd : public WindowImplBase {
 public:
  explicit FolderPickerWnd(std::u16string_view title) : title_(title), skin_(PickerSkin()) {}

  std::u16string_view GetWindowClassName() const override { return u"korvane_folder_picker"; }
  std::u16string_view GetSkinFile() override { return skin_; }

  // Runs once the skin is built, so the controls exist. Show with an empty path starts at the
  // drive list.
  void InitWindow() override {
    if (CControlUI* t = m_pm.FindControl(u"title_label")) t->SetText(title_);
    Show(u"");
  }

  void Notify(TNotifyUI& msg) override {
    if (msg.sType != u"click" || msg.pSender == nullptr) return;
    const std::u16string& name = msg.pSender->GetName();
    if (name == u"ok_btn") {
      // OK does nothing while the drive list is shown. chosen_ is set before Close, so
      // RunFolderPicker can read it after the modal run.
      if (!current_.empty()) {
        chosen_ = current_;
        Close(1);
      }
    } else if (name == u"cancel_btn") {
      Close(0);
    } else if (name == u"up_btn") {
      // ParentFolder of a drive root is empty text, which returns to the drive list.
      Show(ParentFolder(current_));
    } else if (name == u"prev_btn") {
      page_ = std::max(0, page_ - 1);
      Fill();
    } else if (name == u"next_btn") {
      // Next advances only when a later page has entries. With 17 folders, from page 1 the check
      // is 16 < 17 and it moves on; from page 2 it is 24 < 17 and it stays.
      if ((page_ + 1) * kPageSize < static_cast<int>(folders_.size())) ++page_;
      Fill();
    } else if (name.rfind(u"entry_", 0) == 0) {
      // The entry's last character gives its slot, so entry_3 on page 2 opens folders_[2 * 8 + 3]
      // = folders_[19].
      std::size_t index = static_cast<std::size_t>(page_ * kPageSize + (name.back() - u'0'));
      if (index < folders_.size()) Show(JoinFolder(current_, folders_[index]));
    }
  }

  const std::optional<std::u16string>& chosen() const { return chosen_; }

 private:
  void Show(std::u16string folder) {
    current_ = std::move(folder);
    folders_ = ListFolders(current_);
    page_ = 0;
    Fill();
  }

  void Fill() {
    if (CControlUI* path = m_pm.FindControl(u"path_edit"))
      path->SetText(current_.empty() ? u"此电脑" : current_);
    for (int i = 0; i < kPageSize; ++i) {
      CControlUI* entry = m_pm.FindControl(u"entry_" + platform::Utf8ToUtf16(std::to_string(i)));
      if (entry == nullptr) continue;
      std::size_t index = static_cast<std::size_t>(page_ * kPageSize + i);
      // Slots past the end of the list are hidden rather than cleared.
      entry->SetVisible(index < folders_.size());
      if (index < folders_.size()) entry->SetText(folders_[index]);
    }
    // The page count rounds up and is never below 1. An empty folder shows 1/1, and 17 folders
    // give (17 + 7) / 8 = 3 pages.
    int pages = std::max<int>(1, (static_cast<int>(folders_.size()) + kPageSize - 1) / kPageSize);
    if (CControlUI* label = m_pm.FindControl(u"page_label"))
      label->SetText(platform::Utf8ToUtf16(std::to_string(page_ + 1) + "/" + std::to_string(pages)));
    // Up and OK are disabled on the drive list, since nothing lies above it and it cannot be
    // chosen.
    if (CControlUI* up = m_pm.FindControl(u"up_btn")) up->SetEnabled(!current_.empty());
    if (CControlUI* ok = m_pm.FindControl(u"ok_btn")) ok->SetEnabled(!current_.empty());
  }

  std::u16string title_;
  std::u16string skin_;
  std::u16string current_;
  std::vector<std::u16string> folders_;
  int page_ = 0;
  std::optional<std::u16string> chosen_;
};

// Compares each UTF-16 unit after towlower, so apple sorts before Banana.
bool LessNoCase(const std::u16string& a, const std::u16string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) {
    return std::towlower(x) < std::towlower(y);
  });
}

}  // namespace

std::vector<std::u16string> ListFolders(std::u16string_view windows_path) {
  std::vector<std::u16string> out;
  // An empty path lists the drives as root paths such as C:\. They are returned in the order
  // Drives gives them, without sorting.
  if (windows_path.empty()) {
    for (const platform::Drive& d : platform::Drives())
      out.push_back(std::u16string{static_cast<char16_t>(d.letter), u':', u'\\'});
    return out;
  }
  auto host = platform::ToHostPath(windows_path);
  // A path with no host mapping gives an empty list. An iteration error stops the listing at the
  // entries read so far.
  if (!host.ok()) return out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(*host, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // Files are skipped, and so are entries whose type cannot be read.
    if (!it->is_directory(type_ec) || type_ec) continue;
    std::string name = it->path().filename().string();
    // Names starting with a dot count as hidden and are left out.
    if (name.empty() || name[0] == '.') continue;
    out.push_back(platform::Utf8ToUtf16(name));
  }
  std::sort(out.begin(), out.end(), LessNoCase);
  return out;
}

std::u16string ParentFolder(std::u16string_view windows_path) {
  std::u16string path(windows_path);
  while (path.size() > 3 && path.back() == u'\\') path.pop_back();
  if (path.size() <= 3) return u"";  // a drive root: up to the drives
  std::size_t slash = path.find_last_of(u'\\');
  if (slash == std::u16string::npos) return u"";
  return slash <= 2 ? path.substr(0, 3) : path.substr(0, slash);
}

std::u16string JoinFolder(std::u16string_view windows_path, std::u16string_view name) {
  if (windows_path.empty()) return std::u16string(name);
  std::u16string out(windows_path);
  if (out.back() != u'\\') out += u'\\';
  out += name;
  return out;
}

std::optional<std::u16string> RunFolderPicker(win::HWND owner, std::u16string_view title) {
  // An empty title is replaced by a default heading.
  FolderPickerWnd picker(title.empty() ? std::u16string_view(u"选择文件夹") : title);
  picker.Create(owner, u"korvane_folder_picker", win::WS_POPUP | win::WS_VISIBLE, 0, win::CW_USEDEFAULT,
                win::CW_USEDEFAULT, 0, 0);
  picker.CenterWindow();
  picker.ShowModal();
  // The result stays nullopt unless OK was clicked while a folder was shown.
  return picker.chosen();
}

}  // namespace DuiLib::internal
