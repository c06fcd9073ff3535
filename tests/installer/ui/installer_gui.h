// File: tests/installer/ui/installer_gui.h
//
// Drives the real, stamped korvane_install from outside, on the Xvfb display of the test
// process: starts it, follows its windows through the kit's UI trace (machine.json
// "ui_trace": true), and clicks their controls with xdotool once X shows them where the
// trace says, drawn. Every wait is on a condition.
//
//   InstallerGui gui(machine_dir(), screen);
//   ASSERT_TRUE(gui.Launch(stamped_exe));
//   gui.ClickFor("korvane_install", "authorize_option",
//                gui.ControlIs("korvane_install", "install_btn", "enabled", true));
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/platform/duilib/x_screen.h"
#include "tests/support/process_runner.h"

namespace korvane::testing {

class InstallerGui {
 public:
  InstallerGui(std::string machine_dir, XScreen& screen) : machine_dir_(std::move(machine_dir)), screen_(screen) {}

  // Starts the program (its output to <machine>/installer.out).
  bool Launch(const std::string& exe);
  ChildProcess& child() { return child_; }

  // Every complete trace line so far, and the newest one of a window.
  std::vector<nlohmann::json> Trace() const;
  std::optional<nlohmann::json> Last(const std::string& window) const;
  static const nlohmann::json& Control(const nlohmann::json& line, const std::string& name);
  bool Closed(const std::string& window) const;

  // Waits until the window's newest line (not a close) satisfies pred; that line, or null.
  nlohmann::json WaitWindow(const std::string& window, const std::function<bool(const nlohmann::json&)>& pred,
                            std::chrono::seconds limit = std::chrono::seconds(30));
  nlohmann::json WaitShown(const std::string& window, const std::string& control);

  // Conditions for ClickFor.
  std::function<bool()> ControlIs(const std::string& window, const std::string& control, const char* key,
                                  const nlohmann::json& value);
  std::function<bool()> Ended();

  // One real click at the centre of a shown control.
  void Click(const std::string& window, const std::string& control);
  // Clicks until the effect holds (a click that X dropped is repeated; one that took effect
  // never is), failing the test when it never does.
  void ClickFor(const std::string& window, const std::string& control, const std::function<bool()>& effect);

 private:
  std::string machine_dir_;
  XScreen& screen_;
  ChildProcess child_;
};

}  // namespace korvane::testing
