/*
 * Prepares each main-window test on a fresh machine: a default description with an Intel brand and
 * a D drive, an append-mode log, the product environment, and the global configuration reset to
 * start-up values with force_install on. Open creates, centres and pumps a window so its first
 * page is set up. Read, WindowSize and Click act on the current wnd_, and the two reads pump
 * pending messages before reading, so earlier actions take effect. TearDown clears the hooks
 * before releasing the window.
 */
#include "tests/installer/ui/main_window_fixture.h"

#include <cstdlib>
#include <filesystem>

#include "installer/global_config.h"
#include "installer/logger.h"
#include "installer/product_env.h"

namespace korvane::testing {

void MainWindowTest::SetUp() {
  MachineTest::SetUp();
  ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  WriteMachine(R"({"open_urls": false, "cpu_brand": "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "drives": {"D": {}}})");
  // Creates the folder that backs the D drive named in the description.
  std::filesystem::create_directories(machine_dir() + "/drives/D");
  Logger::Instance().Init("korvane_install", std::ios::app);
  ProductEnv::Instance().Init(u"Korvane");
  GlobalConfig& config = GlobalConfig::Instance();
  config.work_dir = std::u16string(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane");
  config.install_dir = std::u16string(u"C:\\Program Files\\Mirovex\\Korvane");
  config.data_dir = std::u16string(u"C:\\KorvaneData");
  config.force_install = true;
  config.ui_state = 0;
  config.error_code = 0;
  std::filesystem::create_directories(HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane"));
}

void MainWindowTest::TearDown() {
  // The hooks are cleared before the window is destroyed, so no lambda capturing a finished test's
  // locals can run during destruction.
  DuiLib::testing::OnModalLoop(nullptr);
  DuiLib::testing::AnswerFolderPicker(nullptr);
  wnd_.reset();
  MachineTest::TearDown();
}

InstallMainWnd& MainWindowTest::Open() {
  wnd_ = std::make_unique<InstallMainWnd>();
  wnd_->InitResource();
  wnd_->Create(nullptr, u"korvane_install", kMainWindowStyle, 0, win::CW_USEDEFAULT, win::CW_USEDEFAULT, 664, 480);
  wnd_->CenterWindow();
  DuiLib::testing::PumpPending();
  return *wnd_;
}

DuiLib::testing::ControlState MainWindowTest::Read(std::u16string_view name) {
  DuiLib::testing::PumpPending();
  auto state = DuiLib::testing::ReadControl(hwnd(), name);
  // A missing control fails the test but yields a default state, so the caller can go on and
  // report further mismatches.
  EXPECT_TRUE(state.has_value()) << "no control " << std::string(name.begin(), name.end());
  return state.value_or(DuiLib::testing::ControlState{});
}

win::SIZE MainWindowTest::WindowSize() {
  DuiLib::testing::PumpPending();
  auto w = DuiLib::testing::ReadWindow(hwnd());
  // A window the kit cannot read gives a zero size.
  if (!w) return {};
  return {w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
}

bool MainWindowTest::Click(std::u16string_view name) { return DuiLib::testing::Click(hwnd(), name); }

}  // namespace korvane::testing
