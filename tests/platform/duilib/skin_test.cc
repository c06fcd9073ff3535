// The installer's two skins, loaded from the executable's skin archive (ZIPRES/102) and
// built by the kit headless: the archive's files, each window's settings and control tree,
// where the layout puts the controls in each page state, what a click reaches, and the
// rendered windows (saved under <build>/screenshots/) with their images and texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/duilib/duilib.h"
#include "platform/duilib/internal/font.h"
#include "platform/duilib/internal/skin_archive.h"
#include "platform/duilib/internal/surface.h"
#include "platform/duilib/test_interface.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "tests/platform/duilib/skin_window.h"
#include "tests/support/machine_fixture.h"

namespace {

using DuiLib::testing::ReadControl;
using korvane::testing::SkinWindow;

// Converts the kit's UTF-16 strings to UTF-8 so they can appear in gtest messages, traces and the
// Describe lines.
std::string Utf8(std::u16string_view s) { return platform::Utf16ToUtf8(s); }

// Formats a colour as # plus eight upper-case hex digits in ARGB order, e.g. 0xFF0080FF becomes
// "#FF0080FF"; the 16-byte buffer holds those 9 characters and the terminator.
std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%08X", v);
  return buf;
}

// Prints a rectangle as "left,top,right,bottom", the form used for pad=, float= and textpad= in
// Describe.
std::string Rect(const win::RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// One line per control: what the skin gave it.
void Describe(DuiLib::CControlUI* c, std::vector<std::string>& out) {
  // Each attribute is appended only when it differs from its unset value, so a bare control prints
  // just its class and, if it has one, its name.
  std::string s = Utf8(c->GetClass());
  if (!c->GetName().empty()) s += " " + Utf8(c->GetName());
  // The size appears when either side is fixed, and 0 stands for the side that is not fixed, as in
  // "0x32" for a layout with only a fixed height.
  if (c->GetFixedWidth() || c->GetFixedHeight())
    s += " " + std::to_string(c->GetFixedWidth()) + "x" + std::to_string(c->GetFixedHeight());
  if (c->GetPadding() != win::RECT{}) s += " pad=" + Rect(c->GetPadding());
  if (c->IsFloat()) s += " float=" + Rect(c->GetFloatPos());
  if (!c->IsVisible()) s += " hidden";
  if (!c->IsEnabled()) s += " disabled";
  if (!c->GetText().empty()) s += " text=" + Utf8(c->GetText());
  // The colour is printed when it is not opaque black or when the control has text, so every
  // control with text shows it, even at #FF000000.
  if (c->GetTextColor() != 0xFF000000 || !c->GetText().empty()) s += " color=" + Hex(c->GetTextColor());
  // Negative font indexes are left out, so only controls given a font id print font=.
  if (c->GetFont() >= 0) s += " font=" + std::to_string(c->GetFont());
  if (c->GetTextPadding() != win::RECT{}) s += " textpad=" + Rect(c->GetTextPadding());
  if (c->GetTextStyle() & DuiLib::internal::kWordBreak) s += " wordbreak";
  // Only the two bits under mask 12 are compared with kValignTop, so other style flags do not
  // affect the "top" mark.
  if ((c->GetTextStyle() & 12u) == DuiLib::internal::kValignTop) s += " top";
  if (!c->GetBkImage().empty()) s += " bk=" + Utf8(c->GetBkImage());
  // The remaining fields come from subclasses found by dynamic_cast; a control that is none of
  // them adds nothing past this point.
  if (auto* label = dynamic_cast<DuiLib::CLabelUI*>(c); label && label->GetAutoCalcWidth()) s += " autowidth";
  // Images print only when a normal image is set, as normal|hot|pushed, so an empty hot or pushed
  // image leaves adjacent bars, as in "img/normal_opt.png||".
  if (auto* b = dynamic_cast<DuiLib::CButtonUI*>(c); b && !b->GetNormalImage().empty())
    s += " images=" + Utf8(b->GetNormalImage()) + "|" + Utf8(b->GetHotImage()) + "|" + Utf8(b->GetPushedImage());
  if (auto* o = dynamic_cast<DuiLib::COptionUI*>(c)) {
    s += o->IsSelected() ? " selected" : " unselected";
    s += " selectedimage=" + Utf8(o->GetSelectedImage());
  }
  if (auto* e = dynamic_cast<DuiLib::CEditUI*>(c))
    s += " native=" + Hex(e->GetNativeEditBkColor()) + " focus=" + Hex(e->GetFocusBorderColor());
  if (auto* p = dynamic_cast<DuiLib::CProgressUI*>(c))
    s += " range=" + std::to_string(p->GetMinValue()) + ".." + std::to_string(p->GetMaxValue()) +
         " value=" + std::to_string(p->GetValue()) + " fore=" + Utf8(p->GetForeImage());
  if (c->IsResourceText()) s += " resourcetext";
  out.push_back(s);
  // Children are listed after their container, in depth-first pre-order, so the expected lists
  // read top to bottom through the XML nesting.
  if (auto* box = dynamic_cast<DuiLib::CContainerUI*>(c))
    for (int i = 0; i < box->GetCount(); ++i) Describe(box->GetItemAt(i), out);
}

class SkinTest : public korvane::testing::MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // An ASSERT in SetUp ends the test before its body when the executable carries no skin
    // archive.
    ASSERT_TRUE(korvane::testing::UseEmbeddedSkin());
    shots_ = std::string(KORVANE_BINARY_DIR) + "/screenshots";
    std::filesystem::create_directories(shots_);
  }
  void TearDown() override {
    // Clears the modal-loop hook so a callback that a test installs cannot run against a later
    // test's windows.
    DuiLib::testing::OnModalLoop(nullptr);
    MachineTest::TearDown();
  }

  // Builds a hidden main window and switches it to page state 0 to 3 through ShowMainPage; each
  // call gives a fresh window.
  std::unique_ptr<SkinWindow> Main(int state) {
    auto w = std::make_unique<SkinWindow>(u"korvane_install", u"korvan_install_ui.xml");
    korvane::testing::CreateMainWindow(*w);
    korvane::testing::ShowMainPage(*w, state);
    return w;
  }

  // Builds the quit box with the given content; an empty cancel text makes CreateMessageBox hide
  // cancel_btn and move confirm_btn into its place.
  std::unique_ptr<SkinWindow> Box(std::u16string_view content, std::u16string_view cancel = u"取消") {
    auto w = std::make_unique<SkinWindow>(u"korvane_install_messagebox", u"korvan_install_messagebox.xml");
    korvane::testing::CreateMessageBox(*w, nullptr, u"退出安装", content, u"退出", cancel);
    return w;
  }

  // The skin's own image, decoded.
  static DuiLib::internal::Surface Image(std::u16string_view name) {
    // Reads through the kit's resource settings, which here are the archive that UseEmbeddedSkin
    // installed; a missing file records a failure and yields an empty Surface instead of stopping
    // the test.
    auto bytes = DuiLib::CPaintManagerUI::LoadResourceFile(name);
    EXPECT_TRUE(bytes.has_value()) << Utf8(name);
    return bytes ? DuiLib::internal::Surface::Decode(bytes->data(), bytes->size()) : DuiLib::internal::Surface();
  }

  std::string shots_;
};

TEST_F(SkinTest, ArchiveHoldsBothSkinFilesAndEveryImageAtItsSize) {
  // Opens the same resource that the kit reads, but directly, without going through the kit's
  // loader.
  auto archive = DuiLib::internal::SkinArchive::Open(platform::FindResourceBytes(u"ZIPRES", 102));
  ASSERT_TRUE(archive.ok());
  struct Case {
    const char* name;
    int w, h;
  } images[] = {
      {"img/bkg_main.png", 664, 480}, {"img/bkg_custom_install.png", 664, 596},
      {"img/bkg_message.png", 464, 220}, {"img/qzv.png", 120, 160},
      {"img/minimum_btn_normal.png", 16, 16}, {"img/minimum_btn_hover.png", 16, 16},
      {"img/close_btn_normal.png", 16, 16}, {"img/close_btn_hover.png", 16, 16},
      {"img/carousel_0.png", 504, 200}, {"img/carousel_1.png", 504, 200},
      {"img/carousel_2.png", 504, 200}, {"img/carousel_3.png", 504, 200},
      {"img/carousel_enable_btn.png", 12, 12}, {"img/carousel_disable_btn.png", 12, 12},
      {"img/main_btn_normal.png", 132, 40}, {"img/main_btn_hover.png", 132, 40},
      {"img/main_btn_disable.png", 132, 40}, {"img/normal_opt.png", 16, 16},
      {"img/select_opt.png", 16, 16}, {"img/expand_down_btn.png", 16, 16},
      {"img/expand_up_btn.png", 16, 16}, {"img/custom_install_edit.png", 614, 32},
      {"img/browse_btn_normal.png", 72, 28}, {"img/browse_btn_hover.png", 72, 28},
      {"img/process_normal.png", 614, 4}, {"img/process_light.png", 614, 4},
      {"img/feedback_icon.png", 17, 17}, {"img/confirm_btn_normal.png", 112, 40},
      {"img/confirm_btn_hover.png", 112, 40}, {"img/cancel_btn_normal.png", 112, 40},
      {"img/cancel_btn_hover.png", 112, 40},
  };
  // The two XML files start the expected name list and every image case is appended below, so the
  // final comparison also catches files in the archive that are not listed.
  std::vector<std::string> want{"korvan_install_messagebox.xml", "korvan_install_ui.xml"};
  for (const Case& c : images) {
    SCOPED_TRACE(c.name);
    want.push_back(c.name);
    const std::vector<std::uint8_t>* bytes = archive->Find(c.name);
    // The ASSERT stops at the first missing file, so Decode never reads through a null pointer.
    ASSERT_NE(bytes, nullptr);
    auto image = DuiLib::internal::Surface::Decode(bytes->data(), bytes->size());
    EXPECT_EQ(image.width(), c.w);
    EXPECT_EQ(image.height(), c.h);
  }
  // The list is sorted because the comparison with Names() depends on order and expects the names
  // in sorted order.
  std::sort(want.begin(), want.end());
  EXPECT_EQ(archive->Names(), want);
}

TEST_F(SkinTest, MainWindowSettingsAndControlTree) {
  auto w = Main(0);
  DuiLib::CPaintManagerUI& pm = w->pm();
  EXPECT_EQ(pm.GetInitSize(), (win::SIZE{664, 480}));
  // The maximum height 596 equals the height of the custom-install background, the taller page,
  // while the initial 480 matches bkg_main.png.
  EXPECT_EQ(pm.GetMaxInfo(), (win::SIZE{664, 596}));
  // Only the bottom value is set: the strip from the window top down to 48 px is the caption area.
  EXPECT_EQ(pm.GetCaptionRect(), (win::RECT{0, 0, 0, 48}));
  EXPECT_TRUE(pm.IsTransparent());
  EXPECT_TRUE(pm.GetShadow().enabled);
  EXPECT_EQ(pm.GetShadow().size, 2);
  EXPECT_EQ(pm.GetShadow().offset, (win::POINT{1, 1}));
  EXPECT_EQ(pm.GetShadow().color, 0xFF333333u);
  ASSERT_EQ(pm.GetFontDescriptions().size(), 2u);
  EXPECT_EQ(pm.GetFontDescriptions()[0].face, u"微软雅黑");
  EXPECT_EQ(pm.GetFontDescriptions()[0].size, 16);
  EXPECT_EQ(pm.GetFontDescriptions()[1].id, 1);
  EXPECT_EQ(pm.GetFontDescriptions()[1].size, 14);
  EXPECT_FALSE(pm.GetFontDescriptions()[0].bold || pm.GetFontDescriptions()[1].bold);

  std::vector<std::string> tree;
  // The tree is read after ShowMainPage(0), which changes nothing, so it is the skin's own
  // starting state.
  Describe(pm.GetRoot(), tree);
  const std::vector<std::string> want = {
      "VerticalLayout main_card bk=img/bkg_main.png",
      "HorizontalLayout 0x32",
      "Button mini_btn 16x16 pad=600,16,0,0 images=img/minimum_btn_normal.png|img/minimum_btn_hover.png|img/minimum_btn_hover.png",
      "Button close_btn 16x16 pad=16,16,16,0 images=img/close_btn_normal.png|img/close_btn_hover.png|img/close_btn_hover.png",
      "VerticalLayout main_logo_card 0x160 pad=0,68,0,0",
      "Label 120x160 pad=271,0,0,0 bk=img/qzv.png",
      "VerticalLayout carousel_card_0 0x200 pad=0,70,0,0 hidden",
      "Label carousel_label 520x200 pad=72,0,0,72 bk=img/carousel_0.png",
      "HorizontalLayout carousel_card_1 0x12 pad=0,21,0,0 hidden",
      "Button carousel_0_btn 12x12 pad=305,0,0,0 bk=img/carousel_enable_btn.png",
      "Button carousel_1_btn 12x12 pad=1,0,0,0 bk=img/carousel_disable_btn.png",
      "Button carousel_2_btn 12x12 pad=1,0,0,0 bk=img/carousel_disable_btn.png",
      "Button carousel_3_btn 12x12 pad=1,0,305,0 bk=img/carousel_disable_btn.png",
      "VerticalLayout install_start_card 0x172 pad=0,24,0,0",
      "Button install_btn 132x40 pad=266,0,0,0 disabled text=立即安装 color=#FFA9A9A9 font=0 images=img/main_btn_disable.png|img/main_btn_disable.png|img/main_btn_disable.png resourcetext",
      "HorizontalLayout 0x22 pad=0,110,0,0",
      "Option authorize_option 16x16 pad=24,3,0,0 images=img/normal_opt.png|| unselected selectedimage=img/select_opt.png",
      "Label 72x0 pad=8,0,0,0 text=阅读并同意 color=#FF000000 font=1 resourcetext",
      "Button agreement_label 64x0 pad=4,0,0,0 text=用户协议 color=#FF0080FF font=1 resourcetext",
      "Button policy_label 64x0 text=隐私条款 color=#FF0080FF font=1 resourcetext",
      "Button expand_btn 16x16 pad=270,4,8,0 bk=img/expand_down_btn.png",
      "Button expand_label pad=0,0,24,0 text=自定义安装 color=#FF0080FF font=1 resourcetext",
      "VerticalLayout custom_install_card pad=0,12,0,0 hidden",
      "Label pad=24,0,0,0 text=安装位置： color=#FF000000 font=1 resourcetext",
      "HorizontalLayout 0x32 pad=0,8,0,0",
      "Edit install_path_edit 614x32 pad=24,0,0,0 disabled font=1 textpad=12,0,90,0 bk=img/custom_install_edit.png native=#FFF2F2F2 focus=#FFF2F2F2",
      "Button browse_btn 72x28 float=563,2,635,30 text=浏览 color=#FF0080FF font=1 images=img/browse_btn_normal.png|img/browse_btn_hover.png|img/browse_btn_hover.png resourcetext",
      "HorizontalLayout 0x18 pad=0,8,0,0",
      "Option start_menu_option 16x16 pad=24,0,0,0 images=img/normal_opt.png|| selected selectedimage=img/select_opt.png",
      "Label 113x0 pad=8,0,0,0 text=添加到快捷启动栏 color=#FF000000 font=1 resourcetext",
      "Option desktop_link_option 16x16 pad=16,0,0,0 images=img/normal_opt.png|| selected selectedimage=img/select_opt.png",
      "Label 138x0 pad=8,0,0,0 text=添加到到桌面快捷方式 color=#FF000000 font=1 resourcetext",
      "Option auto_start_option 16x16 pad=16,0,0,0 images=img/normal_opt.png|| selected selectedimage=img/select_opt.png",
      "Label 113x0 pad=8,0,0,0 text=开机自启动 color=#FF000000 font=1 resourcetext",
      "VerticalLayout installing_card 0x106 pad=0,21,0,0 hidden",
      "HorizontalLayout 0x22 pad=0,22,0,0",
      "Label installing_precent_label 300x0 pad=24,0,0,0 text=0.00% 正在下载，请稍后... color=#FF000000 font=1 resourcetext",
      "Button feedback_icon 17x17 pad=237,0,0,0 bk=img/feedback_icon.png",
      "Button feedback_label 65x0 pad=2,0,0,5 text=问题反馈 color=#FF0080FF font=1 resourcetext",
      "Progress installing_progress 614x4 pad=24,8,0,0 bk=img/process_normal.png range=0..100 value=0 fore=img/process_light.png",
      "VerticalLayout install_complete_card 0x172 pad=0,24,0,0 hidden",
      "Button complete_btn 132x40 pad=266,0,0,0 text=完成安装 color=#FFFFFFFF font=0 images=img/main_btn_normal.png|img/main_btn_hover.png|img/main_btn_hover.png resourcetext",
  };
  // The size is asserted first so the per-line loop cannot index past either vector; the
  // line-by-line comparison with a trace then names the first control that differs.
  ASSERT_EQ(tree.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i]);
    EXPECT_EQ(tree[i], want[i]);
  }
}

TEST_F(SkinTest, MessageBoxSettingsAndControlTree) {
  // The window is created directly instead of through CreateMessageBox, so title_label and
  // content_label keep the skin's empty texts and the tree shows no text= for them.
  SkinWindow w(u"korvane_install_messagebox", u"korvan_install_messagebox.xml");
  w.Create(nullptr, u"korvane_install_messagebox", win::WS_POPUP, win::WS_EX_WINDOWEDGE,
           win::CW_USEDEFAULT, win::CW_USEDEFAULT, 0, 0);
  DuiLib::CPaintManagerUI& pm = w.pm();
  EXPECT_EQ(pm.GetInitSize(), (win::SIZE{464, 220}));
  EXPECT_EQ(DuiLib::testing::ReadWindow(w.GetHWND())->rect.right -
                DuiLib::testing::ReadWindow(w.GetHWND())->rect.left, 464);  // the skin gives the size
  EXPECT_EQ(pm.GetCaptionRect(), (win::RECT{0, 0, 0, 32}));
  EXPECT_TRUE(pm.IsTransparent());
  EXPECT_EQ(pm.GetShadow().color, 0xFF333333u);
  std::vector<int> sizes;
  for (const auto& f : pm.GetFontDescriptions()) sizes.push_back(f.size);
  // There are three fonts in the order the skin declares them; their indexes 0 to 2 are the values
  // that font= shows in the tree.
  EXPECT_EQ(sizes, (std::vector<int>{24, 16, 14}));

  std::vector<std::string> tree;
  Describe(pm.GetRoot(), tree);
  const std::vector<std::string> want = {
      "VerticalLayout bk=img/bkg_message.png",
      "Button close_btn 16x16 pad=432,16,16,0 images=img/close_btn_normal.png|img/close_btn_hover.png|img/close_btn_hover.png",
      "Label title_label pad=32,2,0,0 color=#FF262626 font=0 resourcetext",
      "Label content_label 0x85 pad=32,8,32,0 color=#FF4D4D4D font=1 wordbreak top autowidth resourcetext",
      "HorizontalLayout pad=0,5,0,12",
      "Button feedback_icon 17x17 pad=32,0,0,0 bk=img/feedback_icon.png",
      "Button feedback_label 65x17 pad=2,0,0,22 text=问题反馈 color=#FF0080FF font=2 resourcetext",
      "Button confirm_btn 112x40 pad=90,0,0,0 color=#FFFFFFFF font=1 images=img/confirm_btn_normal.png|img/confirm_btn_hover.png|img/confirm_btn_hover.png resourcetext",
      "Button cancel_btn 112x40 pad=8,0,0,0 color=#FF242424 font=1 images=img/cancel_btn_normal.png|img/cancel_btn_hover.png|img/cancel_btn_hover.png resourcetext",
  };
  EXPECT_EQ(tree, want);
}

// Worked case: in state 0 the 32 px header plus main_logo_card's top pad 68 puts the logo at 100,
// and its height 160 ends it at 260; install_start_card's top pad 24 then puts install_btn at
// 284..324, and the left pad 266 gives 266..398.
TEST_F(SkinTest, LayoutPutsControlsWhereThePagesNeedThem) {
  // State 2 example: with the logo hidden, carousel_card_0's pad 70 puts carousel_label at
  // 32+70=102; the four 12 px buttons with 1 px gaps run from 305, so carousel_3_btn starts at
  // 305+3*13=344.
  struct Case {
    int state;
    const char16_t* name;
    win::RECT pos;
  } cases[] = {
      {0, u"mini_btn", {600, 16, 616, 32}},
      {0, u"close_btn", {632, 16, 648, 32}},
      {0, u"main_logo_card", {0, 100, 664, 260}},
      {0, u"install_btn", {266, 284, 398, 324}},
      {0, u"authorize_option", {24, 437, 40, 453}},
      {0, u"agreement_label", {124, 434, 188, 456}},
      {0, u"policy_label", {188, 434, 252, 456}},
      {0, u"expand_btn", {522, 438, 538, 454}},
      {0, u"expand_label", {546, 434, 640, 456}},
      {1, u"custom_install_card", {0, 468, 664, 580}},
      {1, u"install_path_edit", {24, 522, 638, 554}},
      {1, u"browse_btn", {563, 524, 635, 552}},
      {1, u"start_menu_option", {24, 562, 40, 578}},
      {1, u"desktop_link_option", {177, 562, 193, 578}},
      {1, u"auto_start_option", {355, 562, 371, 578}},
      {2, u"carousel_label", {72, 102, 592, 302}},
      {2, u"carousel_0_btn", {305, 323, 317, 335}},
      {2, u"carousel_3_btn", {344, 323, 356, 335}},
      {2, u"installing_precent_label", {24, 378, 324, 400}},
      {2, u"feedback_icon", {561, 378, 578, 395}},
      {2, u"feedback_label", {580, 378, 645, 395}},
      {2, u"installing_progress", {24, 408, 638, 412}},
      {3, u"main_logo_card", {0, 100, 664, 260}},
      {3, u"complete_btn", {266, 284, 398, 324}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " " + Utf8(c.name));
    // A fresh window for each case keeps one state's visibility changes from leaking into the next
    // case.
    auto w = Main(c.state);
    auto state = ReadControl(w->GetHWND(), c.name);
    ASSERT_TRUE(state.has_value());
    // shown is checked alongside pos, so a case fails if its control is hidden in that state.
    EXPECT_TRUE(state->shown);
    EXPECT_EQ(state->pos, c.pos);
  }
}

// close_btn's left pad of 432 places it at 432..448; content_label starts 8 px below title_label's
// bottom of 72, so at 80, and its fixed height of 85 ends it at 165.
TEST_F(SkinTest, MessageBoxButtonsSitWhereTheCallerExpects) {
  auto pair = Box(u"确定要退出安装MirovexZelbo程序吗？");
  struct Case {
    const char16_t* name;
    win::RECT pos;
  } cases[] = {
      {u"close_btn", {432, 16, 448, 32}},     {u"title_label", {32, 34, 464, 72}},
      {u"feedback_icon", {32, 170, 49, 187}}, {u"feedback_label", {51, 170, 116, 187}},
      {u"confirm_btn", {206, 170, 318, 210}}, {u"cancel_btn", {326, 170, 438, 210}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.name));
    EXPECT_EQ(ReadControl(pair->GetHWND(), c.name)->pos, c.pos);
  }
  win::RECT content = ReadControl(pair->GetHWND(), u"content_label")->pos;
  EXPECT_EQ(content.left, 32);
  EXPECT_EQ(content.top, 80);
  EXPECT_EQ(content.bottom, 165);
  EXPECT_LT(content.right, 432);  // as wide as its short text
  // With cancel empty, CreateMessageBox gives confirm_btn a left pad of 210, so confirm_btn lands
  // at 326..438, the slot that cancel_btn holds in the two-button box above.
  auto single = Box(u"x", u"");
  EXPECT_EQ(ReadControl(single->GetHWND(), u"confirm_btn")->pos, (win::RECT{326, 170, 438, 210}));
  EXPECT_FALSE(ReadControl(single->GetHWND(), u"cancel_btn")->shown);
}

TEST_F(SkinTest, ClicksReachEnabledControlsOnly) {
  // Page state 1 makes install_path_edit and browse_btn visible, while install_btn stays disabled
  // as the skin sets it.
  auto w = Main(1);
  win::HWND h = w->GetHWND();
  DuiLib::testing::Click(h, u"install_btn");       // disabled in the skin
  DuiLib::testing::Click(h, u"authorize_option");  // flips after notifying
  DuiLib::testing::Click(h, u"browse_btn");        // floats over the disabled edit
  DuiLib::testing::ClickAt(h, {570, 526});         // the button's corner, inside the edit
  DuiLib::testing::ClickAt(h, {100, 538});         // the disabled edit itself
  // After it is enabled at runtime, the same click reaches the button, so the disabled state alone
  // blocked the first click.
  w->Find(u"install_btn")->SetEnabled(true);
  DuiLib::testing::Click(h, u"install_btn");
  std::vector<std::u16string> senders;
  // Only senders are compared: four entries, with browse_btn twice (once clicked by name, once by
  // the point over the edit) and none for the disabled controls.
  for (const auto& n : w->notifications) senders.push_back(n.sender);
  EXPECT_EQ(senders, (std::vector<std::u16string>{u"authorize_option", u"browse_btn", u"browse_btn",
                                                  u"install_btn"}));
  // A single click turns the option, unselected in the skin, into selected.
  EXPECT_TRUE(ReadControl(h, u"authorize_option")->selected);
}

TEST_F(SkinTest, EveryUiTextHasGlyphsInTheFont) {
  // This is the face and 14 px size of the skin's font 1; every listed text, including those only
  // set at runtime, must be drawable with it.
  auto font = DuiLib::internal::Font::Open({u"微软雅黑", 14, false});
  ASSERT_NE(font, nullptr);
  const char16_t* texts[] = {
      u"立即安装", u"阅读并同意", u"用户协议", u"隐私条款", u"自定义安装", u"安装位置：", u"浏览",
      u"添加到快捷启动栏", u"添加到到桌面快捷方式", u"开机自启动", u"0.00% 正在下载，请稍后...", u"问题反馈",
      u"完成安装", u"退出安装", u"确定要退出安装MirovexZelbo程序吗？", u"退出", u"取消", u"安装建议", u"确定",
      u"该目录位于机械硬盘D盘，可能会导致应用出现卡顿、无响应，建议选择固态硬盘C盘，以获得更流畅的体验",
      u"安装失败", u"您的设备型号目前不在我们的内测开放列表中，给您带来了不好的体验，我们深感抱歉。正式版上线时间可留意Zelbo的官网通知，敬请期待！",
      u"安装失败，请重试", u"网络下载失败，请检查网络后重新安装", u"[1/3] 正在安装Zelbo组件，请稍后...",
      u"虚拟化组件", u"Android子系统", u"选择文件夹", u"上一级", u"上一页", u"下一页", u"此电脑",
  };
  for (const char16_t* text : texts) {
    // Each UTF-16 code unit is checked on its own, and the trace names the character that fails.
    for (const char16_t* p = text; *p != 0; ++p) {
      SCOPED_TRACE(Utf8(std::u16string(1, *p)));
      EXPECT_TRUE(font->HasGlyph(*p));
    }
  }
}

// The pixels a text adds to the window: the bounding box of what changes when it is gone.
struct Ink {
  // The number of pixels that differ between the two snapshots.
  int count = 0;
  // The box starts inverted (left and top huge, right and bottom -1) so the first changed pixel
  // replaces it; if no pixel changes it stays inverted and Inside then holds for any outer
  // rectangle, so only count shows that the text drew.
  win::RECT box{1 << 20, 1 << 20, -1, -1};
};

// Renders the window with and without the control's text, then puts the text back so the window
// ends as it began.
Ink TextInk(SkinWindow& w, std::u16string_view name) {
  DuiLib::CControlUI* c = w.Find(name);
  std::u16string text = c->GetText();
  auto with = DuiLib::testing::TakeSnapshot(w.GetHWND());
  c->SetText(u"");
  auto without = DuiLib::testing::TakeSnapshot(w.GetHWND());
  c->SetText(text);
  Ink ink;
  for (int y = 0; y < with->height; ++y)
    for (int x = 0; x < with->width; ++x)
      if (with->ArgbAt(x, y) != without->ArgbAt(x, y)) {
        ++ink.count;
        ink.box = {std::min<win::LONG>(ink.box.left, x), std::min<win::LONG>(ink.box.top, y),
                   std::max<win::LONG>(ink.box.right, x + 1), std::max<win::LONG>(ink.box.bottom, y + 1)};
      }
  return ink;
}

// Edges may coincide, so an inner rectangle equal to the outer one counts as inside.
bool Inside(const win::RECT& inner, const win::RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// There is one text control per page state, and each case gets a fresh window, so TextInk sees
// only that control's text.
TEST_F(SkinTest, TextsAreDrawnInsideTheirControls) {
  struct Case {
    int state;
    const char16_t* name;
  } cases[] = {
      {0, u"install_btn"}, {0, u"agreement_label"}, {0, u"policy_label"}, {0, u"expand_label"},
      {1, u"browse_btn"}, {2, u"installing_precent_label"}, {2, u"feedback_label"}, {3, u"complete_btn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.state) + " " + Utf8(c.name));
    auto w = Main(c.state);
    Ink ink = TextInk(*w, c.name);
    // More than 40 changed pixels rules out a text that drew nothing, which Inside alone would let
    // pass.
    EXPECT_GT(ink.count, 40);
    // The control's position is read from the same window after TextInk has restored the text.
    EXPECT_TRUE(Inside(ink.box, ReadControl(w->GetHWND(), c.name)->pos)) << Rect(ink.box);
  }
}

TEST_F(SkinTest, LongMessageWrapsInsideTheContentLabel) {
  // The empty cancel text hides cancel_btn, leaving the long content alone in content_label.
  auto w = Box(u"您的设备型号目前不在我们的内测开放列表中，给您带来了不好的体验，我们深感抱歉。"
               u"正式版上线时间可留意Zelbo的官网通知，敬请期待！",
               u"");
  // The window width 464 minus the left and right pads of 32 gives 32..432, and the top of 80 plus
  // the fixed height of 85 gives a bottom of 165.
  win::RECT label = ReadControl(w->GetHWND(), u"content_label")->pos;
  EXPECT_EQ(label, (win::RECT{32, 80, 432, 165}));  // as wide as the room
  Ink ink = TextInk(*w, u"content_label");
  EXPECT_TRUE(Inside(ink.box, label)) << Rect(ink.box);
  EXPECT_GT(ink.box.bottom - ink.box.top, 2 * 16);  // more than two lines of 16 px text
  w->Find(u"content_label")->SetText(std::u16string(400, u'长'));  // far too long: cut at the label
  EXPECT_TRUE(Inside(TextInk(*w, u"content_label").box, label));
}

// One expected pixel: the image's colour at (ix, iy) must appear at window point (x, y), each
// channel within tolerance.
struct Probe {
  const char* image;
  int ix, iy;  // an opaque pixel of the image
  int x, y;    // where it lands in the window
  // The allowed difference for each of the R, G and B channels; 0 demands an exact match.
  int tolerance;
};

// The PNG is saved first so a screenshot exists even when a probe fails; pixels are then read from
// a separate snapshot.
void ExpectImagePixels(SkinWindow& w, const std::vector<Probe>& probes, const std::string& png) {
  ASSERT_TRUE(DuiLib::testing::SavePng(w.GetHWND(), png));
  auto shot = DuiLib::testing::TakeSnapshot(w.GetHWND());
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.image);
    // Probe images are loaded through the kit, the same path the skin's controls use.
    auto bytes = DuiLib::CPaintManagerUI::LoadResourceFile(platform::Utf8ToUtf16(p.image));
    ASSERT_TRUE(bytes.has_value());
    auto image = DuiLib::internal::Surface::Decode(bytes->data(), bytes->size());
    DuiLib::internal::Rgba want = image.Straight(p.ix, p.iy);
    // Only opaque image pixels are probed, because a translucent one would mix with what lies
    // beneath and have no single expected colour.
    ASSERT_EQ(want.a, 255);
    std::uint32_t got = shot->ArgbAt(p.x, p.y);
    // ArgbAt packs alpha in the top byte, then red, green and blue; the window pixel must be
    // opaque too.
    EXPECT_EQ(got >> 24, 255u);
    EXPECT_NEAR(static_cast<int>((got >> 16) & 0xFF), want.r, p.tolerance);
    EXPECT_NEAR(static_cast<int>((got >> 8) & 0xFF), want.g, p.tolerance);
    EXPECT_NEAR(static_cast<int>(got & 0xFF), want.b, p.tolerance);
  }
}

// Probe positions add the image pixel to the control's origin; for example, qzv.png's (60,50)
// lands at (271+60, 100+50) = (331,150), and main_btn_disable.png's (6,6) lands at (266+6, 284+6).
TEST_F(SkinTest, RenderedPagesShowTheSkinsImagesWhereTheSkinPutsThem) {
  struct Page {
    int state;
    std::vector<Probe> probes;
  } pages[] = {
      {0,
       {{"img/bkg_main.png", 100, 380, 100, 380, 0},
        {"img/qzv.png", 60, 50, 331, 150, 1},
        {"img/main_btn_disable.png", 6, 6, 272, 290, 1},
        {"img/normal_opt.png", 8, 8, 32, 445, 1},
        {"img/expand_down_btn.png", 6, 8, 528, 446, 1},
        {"img/close_btn_normal.png", 8, 8, 640, 24, 1}}},
      {1,
       {{"img/expand_up_btn.png", 6, 7, 528, 445, 1},
        {"img/custom_install_edit.png", 300, 16, 324, 538, 1},
        {"img/browse_btn_normal.png", 5, 14, 568, 538, 1},
        {"img/select_opt.png", 2, 8, 26, 570, 1}}},
      {2,
       {{"img/carousel_0.png", 252, 100, 332, 202, 6},
        {"img/carousel_enable_btn.png", 6, 6, 311, 329, 1},
        {"img/carousel_disable_btn.png", 6, 6, 324, 329, 1},
        {"img/feedback_icon.png", 5, 7, 566, 385, 1},
        {"img/process_normal.png", 300, 2, 324, 410, 1}}},
      {3, {{"img/main_btn_normal.png", 6, 20, 272, 304, 1}}},
  };
  // carousel_0.png is 504 wide inside a 520-wide label, so its pixel 252 lands at 72+252*520/504 =
  // 332 and is resampled, which is why it gets a tolerance of 6 instead of 1.
  for (const Page& page : pages) {
    SCOPED_TRACE(page.state);
    auto w = Main(page.state);
    ExpectImagePixels(*w, page.probes, shots_ + "/main_state_" + std::to_string(page.state) + ".png");
    auto corner = DuiLib::testing::TakeSnapshot(w->GetHWND());
    EXPECT_EQ(corner->ArgbAt(0, 0) >> 24, 0u);  // a transparent window around the rounded panel
  }
}

TEST_F(SkinTest, RenderedMessageBoxesShowTheirButtons) {
  // confirm_btn sits at 206..318 and cancel_btn at 326..438 on row 170, so their (6,20) pixels are
  // expected at x 212 and 332, y 190.
  auto pair = Box(u"确定要退出安装MirovexZelbo程序吗？");
  ExpectImagePixels(*pair,
                    {{"img/bkg_message.png", 200, 150, 200, 150, 0},
                     {"img/confirm_btn_normal.png", 6, 20, 212, 190, 1},
                     {"img/cancel_btn_normal.png", 6, 20, 332, 190, 1},
                     {"img/close_btn_normal.png", 4, 4, 436, 20, 1}},
                    shots_ + "/messagebox_quit.png");
  // With cancel hidden, confirm_btn moves to 326, so the same confirm pixel is expected at x 332.
  auto single = Box(u"您的设备型号目前不在我们的内测开放列表中，给您带来了不好的体验，我们深感抱歉。"
                    u"正式版上线时间可留意Zelbo的官网通知，敬请期待！",
                    u"");
  ExpectImagePixels(*single, {{"img/confirm_btn_normal.png", 6, 20, 332, 190, 1}},
                    shots_ + "/messagebox_refused.png");
}

TEST_F(SkinTest, HotLookAppearsUnderTheMouse) {
  // State 3 shows complete_btn at 266..398, 284..324 with its normal image.
  auto w = Main(3);
  win::HWND h = w->GetHWND();
  // The point (640,24) lies inside close_btn's 632..648, 16..32, so close_btn turns hot.
  DuiLib::testing::MouseMove(h, {640, 24});
  EXPECT_EQ(ReadControl(h, u"close_btn")->image, u"img/close_btn_hover.png");
  // The point (332,310) lies inside complete_btn, so close_btn drops its hot image and
  // complete_btn's hover image is probed at (266+6, 284+20).
  DuiLib::testing::MouseMove(h, {332, 310});
  EXPECT_EQ(ReadControl(h, u"close_btn")->image, u"img/close_btn_normal.png");
  ExpectImagePixels(*w, {{"img/main_btn_hover.png", 6, 20, 272, 304, 1}}, shots_ + "/main_state_3_hot.png");
}

// Each close_btn click opens a message box whose own ShowModal runs nested inside that click's
// notification, within the main window's modal loop.
TEST_F(SkinTest, QuitConfirmationNestsInTheMainWindowsLoop) {
  auto main_wnd = Main(0);
  std::vector<win::UINT> answers;
  // The handler runs for every notification, but only close_btn clicks open a box.
  main_wnd->on_notify = [&](SkinWindow& m, DuiLib::TNotifyUI& msg) {
    if (msg.sType != u"click" || msg.pSender->GetName() != u"close_btn") return;
    // The box lives on the handler's stack and is gone once ShowModal has returned and the handler
    // exits.
    SkinWindow box(u"korvane_install_messagebox", u"korvan_install_messagebox.xml");
    box.on_notify = [](SkinWindow& b, DuiLib::TNotifyUI& n) {
      // Cancel closes with (UINT)-1 and confirm with 1; that value becomes ShowModal's result and
      // is recorded in answers.
      if (n.sType == u"click" && n.pSender->GetName() == u"cancel_btn") b.Close(static_cast<win::UINT>(-1));
      if (n.sType == u"click" && n.pSender->GetName() == u"confirm_btn") b.Close(1);
    };
    korvane::testing::CreateMessageBox(box, m.GetHWND(), u"退出安装", u"确定要退出安装MirovexZelbo程序吗？",
                                       u"退出", u"取消", true);
    answers.push_back(box.ShowModal());
    // A confirmed box closes the main window with 1, which ends the outer ShowModal.
    if (answers.back() == 1) m.Close(1);
  };
  int boxes = 0;
  // The hook drives both loops: for the main window's HWND it clicks close_btn twice, and any
  // other HWND is treated as the nested box.
  DuiLib::testing::OnModalLoop([&](win::HWND hwnd) {
    if (hwnd == main_wnd->GetHWND()) {
      DuiLib::testing::Click(hwnd, u"close_btn");  // cancelled
      DuiLib::testing::Click(hwnd, u"close_btn");  // confirmed
      return;
    }
    auto box_rect = DuiLib::testing::ReadWindow(hwnd)->rect;
    auto main_rect = DuiLib::testing::ReadWindow(main_wnd->GetHWND())->rect;
    // The box must be centred horizontally on its owner, so the integer midpoints of the two
    // windows must match exactly.
    EXPECT_EQ((box_rect.left + box_rect.right) / 2, (main_rect.left + main_rect.right) / 2);
    EXPECT_EQ(box_rect.right - box_rect.left, 464);
    // The boxes counter persists across hook calls, so the first box is cancelled and the second
    // confirmed.
    DuiLib::testing::Click(hwnd, ++boxes == 1 ? u"cancel_btn" : u"confirm_btn");
  });
  // ShowModal returns only after the second, confirmed box has closed the main window with 1.
  EXPECT_EQ(main_wnd->ShowModal(), 1u);
  EXPECT_EQ(answers, (std::vector<win::UINT>{static_cast<win::UINT>(-1), 1u}));
}

}  // namespace
