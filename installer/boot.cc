#include "installer/boot.h"

#include <ios>
#include <iterator>
#include <optional>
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
#include "platform/folders.h"
#include "platform/machine.h"
#include "platform/mitigation.h"
#include "platform/mutex.h"
#include "platform/net_config.h"
#include "platform/process.h"
#include "tessel/tessel.h"

namespace boot {
namespace {

// The temporary folder opens as a folder: there, and reached by the installer's own walk,
// which passes no link a user could have made on the way or in its place, whether or not
// the system refuses them.
bool TempFolderOpens() {
  char16_t temp[win::MAX_PATH + 1];
  const win::DWORD n = win::GetTempPathW(static_cast<win::DWORD>(std::size(temp)), temp);
  if (n == 0 || n > win::MAX_PATH) return false;
  ScopedHandle folder(platform::WalkToFolder(std::u16string_view(temp, n), win::OPEN_EXISTING));
  return folder.ok();
}

// The error with which the system refused the redirection trust policy; none when it holds.
// Admit keeps it before the log exists, Initialize tells it once the log is open.
std::optional<win::DWORD> g_trust_refused;

}  // namespace

std::variant<ScopedHandle, Refusal> Admit() {
  // Before anything of the machine is read: the stand-in's elevation takes no machine folder
  // that its user made or may change as the administrator's.
  if (std::optional<platform::MachineFolderRefusal> refused = platform::Machine::AdmitFolder()) {
    return Refusal{kExitMachineNotAdministrators,
                   "running as root, the machine folder must be root's and writable by no one else, but " +
                       refused->Text() + "; the installer does not start"};
  }
  // Before anything is touched: from here on no path the process uses passes a link that a
  // user could have planted (the installer runs elevated in folders users can reach).
  win::PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY trust{};
  trust.EnforceRedirectionTrust = 1;
  // A Windows without the policy refuses the call; the run goes on with the final-name checks
  // and the data folder's rights, as before, and says so once its log is open.
  if (!win::SetProcessMitigationPolicy(win::ProcessRedirectionTrustPolicy, &trust, sizeof trust)) {
    g_trust_refused = win::GetLastError();
  }
  // Machine-wide, as the installer runs elevated for every user of the machine. Held until
  // the process ends: its owner closes it at exit, and a process that ends while a detached
  // install worker runs releases it as it goes.
  ScopedHandle mutex(win::CreateMutexW(nullptr, win::FALSE, u"Global\\korvane_install"));
  if (!mutex.ok()) {
    return Refusal{kExitAnotherInstaller,
                   "the machine's installer mutex cannot be taken, so another korvane_install may be running; this one ends"};
  }
  if (win::GetLastError() == win::ERROR_ALREADY_EXISTS) {
    return Refusal{kExitAnotherInstaller, "another korvane_install is already running on this machine; this one ends"};
  }
  if (WorkFolderPath().empty() || !TempFolderOpens()) {
    return Refusal{kExitNoTempFolder, "no usable temporary folder (%TEMP%) for the work folder; the installer does not start"};
  }
  return mutex;
}

void Initialize() {
  // A link planted in place of the work folder must be gone before the log opens there.
  EnsureTempDir();
  Logger::Instance().Init("korvane_install", std::ios::app);
  if (g_trust_refused) {
    Logger::Instance().Log(
        "redirection trust policy refused (error {}); links on the way are not refused by the system, only at the "
        "names the installer opens",
        "boot::Initialize", *g_trust_refused);
  }
  // Once per run, whatever number of requests meets them: the user's proxy settings that
  // are not taken (platform/net_config.h).
  if (const std::string refused = platform::RefusedUserProxies(); !refused.empty()) {
    Logger::Instance().Log("{}", "boot::Initialize", refused);
  }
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
  // A file or a link of that name is replaced by a real folder (the removal never passes a
  // link, and removes one as a link).
  if (winfs::is_symlink(folder) || (winfs::exists(folder) && !winfs::is_directory(folder))) {
    std::error_code ec;
    winfs::remove_all(folder, ec);
  }
  // Made, when missing, at the end of the walk that passes no link: through a link put on
  // the way since start-up's check nothing is made.
  ScopedHandle made(platform::WalkToFolder(folder, win::OPEN_ALWAYS));
}

}  // namespace boot
