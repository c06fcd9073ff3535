#include "installer/install_worker.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "installer/install.h"

namespace {
// A plain atomic: constant-initialised and trivially destroyed, so it stays readable for as
// long as the process runs.
std::atomic<bool> g_running{false};
}  // namespace

bool StartInstallWorker(std::shared_ptr<Install> run) {
  bool expected = false;
  if (!run || !g_running.compare_exchange_strong(expected, true)) return false;
  try {
    std::thread([run = std::move(run)]() mutable {
      run->InstallMain();
      run.reset();  // a last owner's clean-up happens before the run counts as ended
      g_running = false;
    }).detach();
  } catch (const std::system_error&) {
    g_running = false;
    return false;
  }
  return true;
}

bool InstallWorkerRunning() { return g_running.load(); }
