// korvane-install-bench: one installation, headless, on the machine in $KORVANE_MACHINE, as
// the install worker runs it; the window is left out.
//
//   korvane-install-bench [--steps]
//
// Work folder %TEMP%\Korvane (as start-up makes it), data folder C:\KorvaneData,
// install folder C:\Program Files\Mirovex\Korvane; the machine's hosts map and CA file lead
// the component request to the local update service. Prints one JSON line: "ok", the error
// code and message, the total seconds, and "notes": [realtime seconds, state, component] of
// every install message (download progress is left out).
//
// With --steps the same public steps run one by one in the flow's order, each timed ("steps"),
// the MD5 of every archive is timed once more after its download ("md5_seconds"), and the
// private copy that the extraction reads, made while its digest is computed, once more after
// the installation ("copy_seconds"), so that a run can say where its time goes.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "installer/auto_start.h"
#include "installer/global_config.h"
#include "installer/install.h"
#include "installer/install_notify.h"
#include "installer/logger.h"
#include "installer/product_env.h"
#include "installer/seven_zip_dll.h"
#include "installer/sysutil/md5.h"
#include "installer/sysutil/system.h"
#include "installer/work_folder.h"
#include "platform/file.h"

namespace {

using nlohmann::json;

double Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class Recorder : public IInstallNotify {
 public:
  void OnNotify(json& message) override {
    if (message["state"] == "download") return;
    std::lock_guard<std::mutex> lock(mutex_);
    notes_.push_back({Now(), message["state"], message.value("component", 0)});
  }
  json notes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return notes_;
  }

 private:
  mutable std::mutex mutex_;
  json notes_ = json::array();
};

}  // namespace

int main(int argc, char** argv) {
  bool stepped = argc > 1 && std::strcmp(argv[1], "--steps") == 0;
  Logger::Instance().Init("korvane_install", std::ios::app);
  ProductEnv::Instance().Init(u"Korvane");
  GlobalConfig& config = GlobalConfig::Instance();
  const std::u16string work_dir = WorkFolderPath();
  config.work_dir = work_dir;
  config.install_dir = std::u16string(u"C:\\Program Files\\Mirovex\\Korvane");
  config.data_dir = std::u16string(u"C:\\KorvaneData");
  std::error_code ec;
  winfs::create_directories(work_dir, ec);
  WriteSevenZipLibrary(work_dir);

  Recorder recorder;
  json report;
  double began = Now();
  if (!stepped) {
    Install install(recorder);
    install.InstallMain();
  } else {
    Install install(recorder);
    json steps = json::array();
    double md5_seconds = 0;
    auto timed = [&steps](const char* name, const std::function<bool()>& step) {
      double t = Now();
      bool ok = step();
      steps.push_back({name, Now() - t});
      return ok;
    };
    bool ok = timed("component list", [&] { return install.RequestCompInfo(); }) &&
              timed("download and md5", [&] { return install.Download(); });
    if (ok) {
      for (const Install::CompStruct& comp : install.components()) {
        double t = Now();
        sysutil::FileMd5Hex(work_dir + u"\\" + sysutil::Utf8ToWide(comp.name) + u".7z");
        md5_seconds += Now() - t;
      }
    }
    ok = ok && timed("registry 1", WriteInstallDirsToRegistry) &&
         timed("extract and setup", [&] { return install.InstallComps(); }) &&
         timed("registry 2", WriteVersionToRegistry) && timed("register and auto-start", [&] {
           RegisterUninstallAndUrlProtocol();
           SetKorvaneAutoStart(config.auto_start);
           SetAppStoreAutoStart(config.auto_start);
           return true;
         });
    double copy_seconds = 0;
    if (ok) {
      for (const Install::CompStruct& comp : install.components()) {
        double t = Now();
        win::HANDLE copy = win::CreateFileW(config.data_dir.get() + u"\\Component\\copy.7z",
                                            win::GENERIC_READ | win::GENERIC_WRITE, 0, win::CREATE_NEW,
                                            win::FILE_ATTRIBUTE_TEMPORARY | win::FILE_FLAG_DELETE_ON_CLOSE);
        sysutil::CopyFileMd5(work_dir + u"\\" + sysutil::Utf8ToWide(comp.name) + u".7z", copy, comp.checked_size);
        win::CloseHandle(copy);
        copy_seconds += Now() - t;
      }
    }
    if (!ok && config.error_code == 0) config.error_code = -1;
    report["steps"] = steps;
    report["md5_seconds"] = md5_seconds;
    report["copy_seconds"] = copy_seconds;
  }
  report["seconds"] = Now() - began;
  report["error_code"] = static_cast<int>(config.error_code);
  report["error_message"] = config.error_message.get();
  report["ok"] = config.error_code == 0;
  report["notes"] = recorder.notes();
  std::printf("%s\n", report.dump().c_str());
  return config.error_code == 0 ? 0 : 1;
}
