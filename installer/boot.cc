#include "installer/boot.h"

#include <ios>
#include <string>
#include <system_error>

#include "installer/global_config.h"
#include "installer/install_worker.h"
#include "installer/logger.h"
#include "installer/param.h"
#include "installer/product_env.h"
#include "installer/sysutil/system.h"
#include "installer/work_folder.h"
#include "platform/com.h"
#include "platform/file.h"
#include "platform/process.h"
#include "tessel/tessel.h"

namespace boot {

void Initialize() {
  // A link planted in place of the work folder must be gone before the log opens there.
  EnsureTempDir();
  Logger::Instance().Init("korvane_install", std::ios::app);
  ProductEnv::Instance().Init(u"Korvane");
  param::Init();
  GlobalConfig::Instance().Init();
  sysutil::SetDpiAwareness(false);
  tessel::Tessel::globalInit();
  EnsureTempDir();
  if (win::FAILED(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED))) {
    Logger::Instance().Log("fatal: CoInitializeEx fail", "boot::Initialize");
  }
  std::string command_line = win::GetCommandLineA();
  if (command_line.find("--force-install") != std::string::npos) {
    GlobalConfig::Instance().force_install = true;
  }
}

void Uninitialize() {
  param::Uninit();
  win::CoUninitialize();
  // A worker still downloading keeps the transfer library's global state; the process ends
  // without freeing it under the worker.
  if (!InstallWorkerRunning()) tessel::Tessel::globalUninit();
}

void EnsureTempDir() {
  std::u16string folder = WorkFolderPath();
  if (!winfs::exists(folder) && !winfs::is_symlink(folder)) {
    win::CreateDirectoryW(folder);
    return;
  }
  // A file or a link of that name is replaced by a real folder.
  if (winfs::is_symlink(folder) || !winfs::is_directory(folder)) {
    std::error_code ec;
    winfs::remove_all(folder, ec);
    win::CreateDirectoryW(folder);
  }
}

}  // namespace boot
