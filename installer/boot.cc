#include "installer/boot.h"

#include <ios>
#include <string>
#include <system_error>

#include "installer/global_config.h"
#include "installer/install_worker.h"
#include "installer/logger.h"
#include "installer/param.h"
#include "installer/product_env.h"
#include "installer/scoped_handle.h"
#include "installer/sysutil/system.h"
#include "installer/work_folder.h"
#include "platform/com.h"
#include "platform/file.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "tessel/tessel.h"

namespace boot {

std::optional<Refusal> Admit() {
  // Machine-wide, as the installer runs elevated for every user of the machine. Held until
  // the process ends: its owner closes it at exit, and a process that ends while a detached
  // install worker runs releases it as it goes. A mutex that cannot be made at all does not
  // stop the installation.
  win::HANDLE mutex = win::CreateMutexW(nullptr, win::FALSE, u"Global\\korvane_install");
  const bool another = mutex != nullptr && win::GetLastError() == win::ERROR_ALREADY_EXISTS;
  static ScopedHandle installing(mutex);
  if (another) {
    return Refusal{kExitAnotherInstaller, "another korvane_install is already running on this machine; this one ends"};
  }
  if (WorkFolderPath().empty()) {
    return Refusal{kExitNoTempFolder, "no usable temporary folder (%TEMP%) for the work folder; the installer does not start"};
  }
  return std::nullopt;
}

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
