// File: tests/installer/ui/main_window_fixture.h
//
// The installer's main window in-process and headless (SDL's offscreen driver), on a fresh
// machine: the skin from the test binary's own ZIPRES/102 resource, the configuration set
// as start-up leaves it, and helpers that read controls through the kit's test interface.
#pragma once

#include <memory>
#include <string>

#include "installer/ui/install_main_wnd.h"
#include "platform/duilib/test_interface.h"
#include "tests/support/machine_fixture.h"

namespace korvane::testing {

class MainWindowTest : public MachineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates and shows a main window as start-up does (force_install skips the check unless
  // the test clears it first). The window receives no modal loop; tests pump it.
  InstallMainWnd& Open();
  win::HWND hwnd() const { return wnd_->GetHWND(); }
  DuiLib::testing::ControlState Read(std::u16string_view name);
  bool Shown(std::u16string_view name) { return Read(name).shown; }
  win::SIZE WindowSize();
  bool Click(std::u16string_view name);

  std::unique_ptr<InstallMainWnd> wnd_;
};

}  // namespace korvane::testing
