/*
 * Implements the driver and fixture declared in installer_gui.h. Launch stamps a copy of the
 * installer and starts it with its output in installer.out. Every later query rereads the kit's
 * ui_trace.jsonl, so Last, WaitWindow and the ControlIs conditions see whatever the installer has
 * written by then. Click needs a trace line showing the control, then waits for X to map the
 * window at the traced rectangle and draw into it before pressing; ClickFor adds the wait for an
 * effect. SetUpGui must run before the other fixture methods: it creates gui_, starts the service
 * and sets the folders that BaseMachine, ServeRelease and TearDown use.
 */
#include "tests/installer/ui/installer_gui.h"

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/wait_until.h"

namespace korvane::testing {

using nlohmann::json;

namespace {

// A key of a control, null when the control or the key is missing.
json Field(const json& control, const char* key) { return control.is_object() ? control.value(key, json()) : json(); }

}  // namespace

bool InstallerGui::Launch(const std::string& stamp_json, const std::vector<std::string>& env,
                          const std::vector<std::string>& wrapper) {
  std::filesystem::create_directories(machine_dir_ + "/bin");
  // The stamp tool writes the configured copy at exe_path(); a nonzero exit returns before any
  // process is started.
  ProcessResult stamp = RunProcess({KORVANE_STAMP_EXE, KORVANE_INSTALL_EXE, exe_path(), "--json", stamp_json});
  EXPECT_EQ(stamp.exit_code, 0) << stamp.err;
  if (stamp.exit_code != 0) return false;
  std::string out = machine_dir_ + "/installer.out";
  // O_TRUNC empties the output of an earlier launch in the same machine folder; O_CLOEXEC keeps
  // this descriptor from leaking into other programs this process runs.
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << out;
  if (fd < 0) return false;
  // The wrapper's words come first, so it receives the installer's path as the rest of its command
  // line, e.g. {"unshare", ...} then exe_path().
  std::vector<std::string> command = wrapper;
  command.push_back(exe_path());
  // The one descriptor is given to the child as both descriptor 1 and 2; the parent closes its own
  // copy right after, whether or not the start succeeded.
  bool started = child_.Start(command, ChildIo{{{fd, 1}, {fd, 2}}, env});
  ::close(fd);
  EXPECT_TRUE(started) << "cannot start " << exe_path();
  return started;
}

std::vector<json> InstallerGui::Trace() const {
  std::vector<json> out;
  std::ifstream in(machine_dir_ + "/ui_trace.jsonl");
  for (std::string line; std::getline(in, line);) {
    // With exceptions off, a malformed or partial line yields a discarded value instead of
    // throwing.
    json j = json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));  // a line being written is skipped
  }
  return out;
}

std::optional<json> InstallerGui::Last(const std::string& window) const {
  std::optional<json> last;
  // The whole file is read on each call; the newest line naming the window wins, even when it is a
  // close.
  for (json& j : Trace()) {
    if (j["window"] == window) last = std::move(j);
  }
  return last;
}

const json& InstallerGui::Control(const json& line, const std::string& name) {
  // A static null, so the returned reference stays valid after the call when no control matches.
  static const json kNone;
  if (line.contains("controls")) {
    for (const json& c : line["controls"]) {
      if (c["name"] == name) return c;
    }
  }
  return kNone;
}

bool InstallerGui::Closed(const std::string& window) const {
  std::optional<json> last = Last(window);
  // A window with no trace line at all counts as not closed.
  return last && (*last)["event"] == "close";
}

json InstallerGui::WaitWindow(const std::string& window, const std::function<bool(const json&)>& pred,
                              std::chrono::seconds limit) {
  std::optional<json> found;
  auto holds = [&] {
    std::optional<json> last = Last(window);
    // A close line never satisfies the wait, even if pred would accept it.
    if (last && (*last)["event"] != "close" && pred(*last)) found = std::move(last);
    return found.has_value();
  };
  // WaitFor's own result is not used: whether a line was captured decides success.
  child_.WaitFor(holds, limit);
  EXPECT_TRUE(found.has_value()) << "window " << window << " never reached the state; last: "
                                 << Last(window).value_or(json()).dump();
  return found.value_or(json());
}

json InstallerGui::WaitShown(const std::string& window, const std::string& control) {
  // Field gives null for a missing control or key, so only a control whose "shown" is exactly true
  // passes.
  return WaitWindow(window, [&](const json& l) { return Field(Control(l, control), "shown") == true; });
}

std::function<bool()> InstallerGui::ControlIs(const std::string& window, const std::string& control, const char* key,
                                              const json& value) {
  // The window, control and value are copied into the condition so it outlives the caller's
  // arguments; `key` is kept as a pointer.
  return [this, window, control, key, value] {
    std::optional<json> last = Last(window);
    return last && (*last)["event"] != "close" && Field(Control(*last, control), key) == value;
  };
}

std::function<bool()> InstallerGui::Ended() {
  return [this] { return !child_.Running(); };
}

void InstallerGui::Click(const std::string& window, const std::string& control) {
  json line = WaitShown(window, control);
  ASSERT_FALSE(line.is_null());
  const json& r = line["rect"];
  // The trace rectangle is [x, y, width, height]; e.g. [100, 50, 400, 300] becomes {100, 50, 500,
  // 350}.
  win::RECT want{r[0].get<int>(), r[1].get<int>(), r[0].get<int>() + r[2].get<int>(), r[1].get<int>() + r[3].get<int>()};
  const bool mapped =
      WaitUntil([&] { return screen_.MappedWindow(window.c_str()) == want; }, std::chrono::seconds(15));
  ASSERT_TRUE(mapped) << window << " not mapped at its trace rectangle";
  // Drawn: the kit's pixels are on the screen (Xvfb's background is black).
  const bool drawn = WaitUntil(
      [&] {
        DuiLib::internal::Surface shown = screen_.Grab(want);
        // Every seventh pixel in both directions is sampled; any red above zero counts as drawn.
        for (int y = 0; y < shown.height(); y += 7)
          for (int x = 0; x < shown.width(); x += 7)
            if (shown.at(x, y).r > 0) return true;
        return false;
      },
      std::chrono::seconds(15));
  ASSERT_TRUE(drawn) << window << " not drawn";
  const json& c = Control(line, control)["rect"];
  // As a user clicks: the pointer moves to the spot unless it rests there already (left by an
  // earlier click, the window moved under it since). The kit wrote the line only once it had
  // the pointer reported again at its place in the moved window, so the press lands there.
  screen_.MovePointer({want.left + c[0].get<int>() + c[2].get<int>() / 2, want.top + c[1].get<int>() + c[3].get<int>() / 2});
  ProcessResult clicked = RunProcess({"/usr/bin/xdotool", "click", "1"});
  ASSERT_EQ(clicked.exit_code, 0) << clicked.err;
}

void InstallerGui::ClickFor(const std::string& window, const std::string& control,
                            const std::function<bool()>& effect, std::chrono::seconds limit) {
  Click(window, control);
  // After a timed-out wait, effect is checked once more directly, so an effect that holds by then
  // still passes.
  if (child_.WaitFor(effect, limit) || effect()) return;
  ADD_FAILURE() << "clicking " << control << " in " << window << " had no effect"
                << (child_.Running() ? "" : " (the installer has ended)");
}

void InstallerGuiFixture::SetUpGui(const std::string& screenshots_name) {
  MachineTest::SetUp();
  ASSERT_TRUE(screen_.connected());
  gui_ = std::make_unique<InstallerGui>(machine_dir(), screen_);
  ASSERT_TRUE(service_.Start());
  served_ = machine_dir() + "/served";
  std::filesystem::create_directories(served_);
  service_.SetFilesDir(served_);
  // Taken in the machine folder, which is this run's alone (ctest may run the same test twice
  // at once: alone and in its executable's whole run); shown in build/ once the test ends.
  shots_ = machine_dir() + "/screenshots";
  shown_shots_ = std::string(KORVANE_BINARY_DIR) + "/screenshots/" + screenshots_name;
  std::filesystem::create_directories(shots_);
}

void InstallerGuiFixture::TearDown() {
  // A still-running installer is killed before its screenshots are copied.
  if (gui_ && gui_->child().Running()) gui_->child().Signal(SIGKILL);
  if (!shown_shots_.empty()) {
    // Copied whole beside, then put in place: a reader never sees a mix of two runs.
    namespace fs = std::filesystem;
    std::error_code ec;
    // The process id in the name keeps two simultaneous runs of the same test from sharing one
    // temporary copy.
    const std::string copy = shown_shots_ + ".new-" + std::to_string(::getpid());
    fs::copy(shots_, copy, fs::copy_options::recursive, ec);
    // Each step runs only if the one before succeeded; the final remove_all clears a leftover copy
    // after a failed step.
    if (!ec) fs::remove_all(shown_shots_, ec);
    if (!ec) fs::rename(copy, shown_shots_, ec);
    fs::remove_all(copy, ec);
  }
  MachineTest::TearDown();
}

json InstallerGuiFixture::BaseMachine() {
  json machine = service_.MachineJson();
  machine["open_urls"] = false;
  machine["proxy"] = json::object();
  machine["cpu_brand"] = "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz";
  machine["ui_trace"] = true;
  machine["ui_screenshots"] = shots_;
  return machine;
}

json InstallerGuiFixture::ServeRelease(const std::vector<TestComponent>& components) {
  json list = json::array();
  // Each component is built from the machine folder, with its files placed in served_ where the
  // service reads them.
  for (const TestComponent& c : components) list.push_back(MakeTestComponent(c, machine_dir(), served_));
  service_.SetRoute("POST", "/v3/pcqzv_client_update", UpdateService::ComponentListReply("3.1.4", list));
  return list;
}

void InstallerGuiFixture::AcceptAndInstall() {
  constexpr char kMain[] = "korvane_install";
  gui_->WaitShown(kMain, "install_start_card");
  gui_->ClickFor(kMain, "authorize_option", gui_->ControlIs(kMain, "install_btn", "enabled", true));
  gui_->ClickFor(kMain, "install_btn", gui_->ControlIs(kMain, "installing_card", "shown", true));
}

json InstallerGuiFixture::WaitCompleted(std::chrono::seconds limit) {
  return gui_->WaitWindow(
      "korvane_install", [](const json& l) { return InstallerGui::Control(l, "install_complete_card")["shown"] == true; },
      limit);
}

void InstallerGuiFixture::InstallThroughTheWindow(const std::vector<std::string>& env) {
  constexpr char kMain[] = "korvane_install";
  LaunchInstaller(env);
  // LaunchInstaller may skip the test or fail fatally; waiting for the window then would only add
  // a second failure.
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_FALSE(gui_->WaitShown(kMain, "install_start_card").is_null()) << "the window never showed";
  AcceptAndInstall();
  ASSERT_FALSE(HasFailure());
  ASSERT_FALSE(WaitCompleted(std::chrono::seconds(60)).is_null()) << "the installation never completed";
  gui_->ClickFor(kMain, "complete_btn", gui_->Ended());
  EXPECT_EQ(gui_->WaitExit(), 0);
}

void InstallerGuiFixture::LaunchInstaller(const std::vector<std::string>& env) {
  ASSERT_TRUE(gui_->Launch(kStoreStamp, env));
}

std::map<std::string, std::string> InstallerGuiFixture::SetupEnvironment(const std::string& component) {
  std::map<std::string, std::string> env;
  for (const std::string& line : ReadLines("setup-" + component + ".env")) {
    // The split is at the first '=', so "A=b=c" records A as "b=c"; lines without '=' are dropped,
    // and emplace keeps the first of duplicate names.
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) env.emplace(line.substr(0, eq), line.substr(eq + 1));
  }
  return env;
}

std::string InstallerGuiFixture::InstallerLog() {
  // The log is read from the fixed user's temporary folder, through the host mapping of that
  // Windows path.
  return ReadFile(HostPath(u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane\\korvane_install.log"));
}

}  // namespace korvane::testing
