// File: tests/installer/ui/installer_gui.h
//
// Drives the real, stamped korvane_install from outside, on the Xvfb display of the test
// process: stamps a copy into the machine folder and starts it, follows its windows through
// the kit's UI trace (machine.json "ui_trace": true), and clicks their controls with xdotool
// once X shows them where the trace says, drawn. Every wait is on a condition.
//
//   InstallerGui gui(machine_dir(), screen);
//   ASSERT_TRUE(gui.Launch(R"({"channel_id":2001,"app_id":"","app_type":1,"build_id":7})"));
//   gui.ClickFor("korvane_install", "authorize_option",
//                gui.ControlIs("korvane_install", "install_btn", "enabled", true));
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/installer/test_release.h"
#include "tests/platform/duilib/x_screen.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/process_runner.h"
#include "tests/support/update_service.h"

namespace korvane::testing {

class InstallerGui {
 public:
  InstallerGui(std::string machine_dir, XScreen& screen) : machine_dir_(std::move(machine_dir)), screen_(screen) {}

  // Stamps the built installer with the JSON into <machine>/bin/korvane_install and starts
  // that copy (its output to <machine>/installer.out; NAME=value entries added to its
  // environment), through `wrapper` when given (a program and its arguments that run the rest
  // of the command line, as unshare does, and end as the installer's process). False, with a
  // failure, when either fails.
  bool Launch(const std::string& stamp_json, const std::vector<std::string>& env = {},
              const std::vector<std::string>& wrapper = {});
  std::string exe_path() const { return machine_dir_ + "/bin/korvane_install"; }
  ChildProcess& child() { return child_; }
  // The end of the program: its exit status, -1 when signalled, nullopt when still running.
  std::optional<int> WaitExit(std::chrono::seconds limit = std::chrono::seconds(30)) { return child_.Wait(limit); }

  // Every complete trace line so far, and the newest one of a window.
  std::vector<nlohmann::json> Trace() const;
  std::optional<nlohmann::json> Last(const std::string& window) const;
  // A control of a trace line (null when the line has none of that name).
  static const nlohmann::json& Control(const nlohmann::json& line, const std::string& name);
  bool Closed(const std::string& window) const;

  // Waits until the window's newest line (not a close) satisfies pred; that line, or null
  // with a failure.
  nlohmann::json WaitWindow(const std::string& window, const std::function<bool(const nlohmann::json&)>& pred,
                            std::chrono::seconds limit = std::chrono::seconds(30));
  nlohmann::json WaitShown(const std::string& window, const std::string& control);

  // Conditions for ClickFor.
  std::function<bool()> ControlIs(const std::string& window, const std::string& control, const char* key,
                                  const nlohmann::json& value);
  std::function<bool()> Ended();

  // One real click at the centre of a shown control.
  void Click(const std::string& window, const std::string& control);
  // One click, then the wait for its effect. A click is never repeated: one that had no
  // effect fails the test.
  void ClickFor(const std::string& window, const std::string& control, const std::function<bool()>& effect,
                std::chrono::seconds limit = std::chrono::seconds(30));

 private:
  std::string machine_dir_;
  XScreen& screen_;
  ChildProcess child_;
};

// The stamp most runs take: channel 2001, the app store's id, a full installation.
inline constexpr char kStoreStamp[] =
    R"({"channel_id":2001,"app_id":"com.mirovex.store","app_type":1,"build_id":7})";

// What every test of the real installer in its window starts from: a machine folder, the
// Xvfb display, the update service serving files from <machine>/served, a screenshot folder
// (copied to build/screenshots/<name> at the end), and the driver. The installer is killed at
// the end if it still runs.
class InstallerGuiFixture : public MachineTest {
 protected:
  // Call from SetUp, after MachineTest::SetUp() has run (it does so itself).
  void SetUpGui(const std::string& screenshots_name);
  void TearDown() override;
  // machine.json fields every run shares: the service, no proxy, no opened addresses, an
  // Intel machine, the UI trace and the screenshots.
  nlohmann::json BaseMachine();
  // Makes the components (test_release.h) and has the update service list them as release
  // 3.1.4; the list's entries.
  nlohmann::json ServeRelease(const std::vector<TestComponent>& components = {{"Store", 1}, {"Box", 2}, {"Image", 3}});
  // On the start page, once it shows: accepts the terms and starts the installation; the
  // installing page shows.
  void AcceptAndInstall();
  // Waits, within `limit`, for the completion page: the line that shows it, or null with a
  // failure.
  nlohmann::json WaitCompleted(std::chrono::seconds limit);
  // The installer's log, in the user's work folder.
  std::string InstallerLog();
  // A whole installation through the window of an installer started with `env` added, to its
  // end; stops at the first step that fails (a window that never shows is not waited for
  // again at every later step).
  void InstallThroughTheWindow(const std::vector<std::string>& env);
  // How InstallThroughTheWindow starts the installer: as it is, with `env` added. A test that
  // starts it otherwise (in a namespace of its own) says so here; a skip ends the run.
  virtual void LaunchInstaller(const std::vector<std::string>& env);
  // The environment a setup program recorded (test_release.h), by name.
  std::map<std::string, std::string> SetupEnvironment(const std::string& component);

  XScreen screen_;
  UpdateService service_;
  std::unique_ptr<InstallerGui> gui_;
  std::string served_;
  std::string shots_;        // where this run's installer saves its screenshots
  std::string shown_shots_;  // build/screenshots/<name>
};

}  // namespace korvane::testing
