// File: tests/installer/install_flow_fixture.h
//
// A whole installation, headless, against the local update service: real 7z archives made
// by 7zz, each holding a Setup.exe script that records its arguments, writes its component's
// registry value and key file through korvane-reg, and exits with the code the test chose.
// The fixture starts the service, points the machine at it and prepares the work folder
// with the 7-Zip library, as the window does.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "installer/global_config.h"
#include "installer/install.h"
#include "installer/install_notify.h"
#include "installer/logger.h"
#include "installer/product_env.h"
#include "installer/seven_zip_dll.h"
#include "installer/sysutil/registry.h"
#include "platform/registry.h"
#include "tests/installer/test_release.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/update_service.h"

namespace korvane::testing {

inline constexpr const char16_t* kProductKey = u"SOFTWARE\\Mirovex\\Korvane";
inline constexpr const char16_t* kWorkDir = u"C:\\Users\\korvane\\AppData\\Local\\Temp\\Korvane";
inline constexpr const char16_t* kDataDir = u"C:\\KorvaneData";
inline constexpr const char* kComponentPath = "/v3/pcqzv_client_update";
inline const nlohmann::json kExtractFileFail = {{"state", "error"}, {"error_code", 3}, {"error_message", "extract file fail"}};

class RecordingNotify : public IInstallNotify {
 public:
  void OnNotify(nlohmann::json& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(message);
  }
  std::vector<nlohmann::json> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<nlohmann::json> Of(const std::string& state) const {
    std::vector<nlohmann::json> out;
    for (const nlohmann::json& m : messages()) {
      if (m["state"] == state) out.push_back(m);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> messages_;
};

// How many times `what` stands in `text` (a log line, say), without overlap.
inline std::size_t Occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Records every message, and once the archive is fully downloaded (its last progress; with
// the plain download, sent on the worker right before the digest is taken) runs `then` there.
class ThenOnceDownloaded : public RecordingNotify {
 public:
  explicit ThenOnceDownloaded(std::function<void()> then) : then_(std::move(then)) {}
  void OnNotify(nlohmann::json& message) override {
    RecordingNotify::OnNotify(message);
    if (then_ && message["state"] == "download" && message["progress"].get<double>() >= 100) {
      std::exchange(then_, nullptr)();
    }
  }

 private:
  std::function<void()> then_;
};

struct Component {
  std::string name;
  int type;
  int setup_exit = 0;
};

class InstallFlowTest : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    ASSERT_TRUE(service_.Start());
    files_dir_ = machine_dir() + "/served";
    std::filesystem::create_directories(files_dir_);
    service_.SetFilesDir(files_dir_);
    Describe(nlohmann::json::object());
    // The log of the tests' own setup scripts (the test release's write the same file
    // through $KORVANE_MACHINE).
    ::setenv("SETUP_LOG", (machine_dir() + "/setup.log").c_str(), 1);

    Logger::Instance().Init("korvane_install", std::ios::app);
    ProductEnv::Instance().Init(u"Korvane");
    GlobalConfig& config = GlobalConfig::Instance();
    config.work_dir = std::u16string(kWorkDir);
    config.install_dir = std::u16string(u"C:\\Program Files\\Mirovex\\Korvane");
    config.data_dir = std::u16string(kDataDir);
    config.channel_id = 2000;
    // The process's one configuration outlives each test: what a test chose goes back to
    // the defaults.
    config.create_desktop_link = true;
    config.create_start_menu_link = true;
    config.auto_start = true;
    config.error_code = 0;
    config.error_message = std::string();
    config.version = std::string();
    // The user's choices as a new record has them: a test that turns one off leaves it off
    // for every later test of the process otherwise.
    config.create_desktop_link = true;
    config.create_start_menu_link = true;
    config.auto_start = true;
    std::filesystem::create_directories(HostPath(kWorkDir));
    WriteSevenZipLibrary(kWorkDir);
  }

  // machine.json: the service's hosts and CA, plus the given fields.
  void Describe(const nlohmann::json& extra) {
    nlohmann::json machine = service_.MachineJson();
    machine["open_urls"] = false;
    machine.update(extra);
    WriteMachine(machine.dump());
  }

  nlohmann::json MakeComponent(const Component& c) {
    return MakeTestComponent({c.name, c.type, c.setup_exit}, machine_dir(), files_dir_);
  }

  static nlohmann::json ArchiveEntry(const std::string& name, int type, const std::string& archive) {
    return TestArchiveEntry(name, type, archive);
  }

  void Serve(const nlohmann::json& components, const std::string& version = "3.1.4") {
    service_.SetRoute("POST", kComponentPath, UpdateService::ComponentListReply(version, components));
  }

  nlohmann::json ServeThree(int failing_setup = 0) {
    nlohmann::json components = nlohmann::json::array();
    const Component list[] = {{"Store", 1}, {"Box", 2}, {"Image", 3}};
    for (int i = 0; i < 3; ++i) {
      Component c = list[i];
      if (failing_setup == i + 1) c.setup_exit = 1;
      components.push_back(MakeComponent(c));
    }
    Serve(components);
    return components;
  }

  void RunInstall() {
    Install install(notify_);
    install.InstallMain();
  }
  // One more installation, from a clean error code, with a record of its own messages.
  std::vector<nlohmann::json> InstallAgain() {
    GlobalConfig::Instance().error_code = 0;
    RecordingNotify notify;
    {
      Install install(notify);
      install.InstallMain();
    }
    return notify.messages();
  }

  std::string Log() { return ReadFile(HostPath(std::u16string(kWorkDir) + u"\\korvane_install.log")); }
  std::vector<std::string> SetupLog() { return ReadLines("setup.log"); }
  std::u16string Reg(const std::u16string& key, const std::u16string& name, win::HKEY root = win::HKEY_LOCAL_MACHINE) {
    return sysutil::ReadRegString(root, key, name, u"<absent>");
  }
  std::uint64_t RegQword(const std::u16string& key, const std::u16string& name) {
    return sysutil::ReadRegQword(win::HKEY_LOCAL_MACHINE, key, name, 0xDEAD);
  }
  bool KeyExists(const std::u16string& key) {
    win::HKEY h = nullptr;
    if (win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, key.c_str(), 0, win::KEY_READ, &h) != win::ERROR_SUCCESS) return false;
    win::RegCloseKey(h);
    return true;
  }
  int FileRequests() {
    int n = 0;
    for (const nlohmann::json& r : service_.Requests()) n += r["path"].get<std::string>().rfind("/files/", 0) == 0;
    return n;
  }
  std::vector<nlohmann::json> Errors() { return notify_.Of("error"); }

  UpdateService service_;
  std::string files_dir_;
  RecordingNotify notify_;
};

}  // namespace korvane::testing
