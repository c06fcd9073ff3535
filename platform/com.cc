// COM apartments counted per thread, and the process DPI-awareness record.
#include <mutex>

#include "platform/com.h"
#include "platform/internal/machine_description.h"
#include "platform/machine.h"

namespace win {
namespace {

struct Apartment {
  int count = 0;
  bool single_threaded = false;
};
// The count is thread_local, so each thread keeps its own nesting and apartment kind.
thread_local Apartment t_apartment;

std::mutex g_dpi_mutex;
platform::DpiAwareness g_dpi;

bool DpiRefused() { return platform::Machine::Get().description().dpi_awareness_fails; }

void Record(platform::DpiCall call, std::intptr_t value) {
  std::lock_guard<std::mutex> lock(g_dpi_mutex);
  g_dpi = {call, value};
}

}  // namespace

HRESULT CoInitializeEx(void* reserved, DWORD co_init) {
  if (reserved != nullptr) return E_INVALIDARG;
  // This failure returns before the count changes, so no CoUninitialize should follow it.
  if (platform::Machine::Get().description().com_init_fails) return E_FAIL;
  bool single = (co_init & COINIT_APARTMENTTHREADED) != 0;
  Apartment& a = t_apartment;
  // The kind is compared only while the thread is initialised; once the count is back at 0, either
  // kind may be chosen again.
  if (a.count > 0 && a.single_threaded != single) return RPC_E_CHANGED_MODE;
  a.single_threaded = single;
  // Example: the first call takes the count from 0 to 1 and gives S_OK; the next takes it to 2 and
  // gives S_FALSE.
  return ++a.count == 1 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  // Extra calls at 0 are ignored, so the count never goes negative.
  if (t_apartment.count > 0) --t_apartment.count;
}

BOOL SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT context) {
  auto value = reinterpret_cast<std::intptr_t>(context);
  // Only -1 to -5 pass, which are the five DPI_AWARENESS_CONTEXT constants.
  if (value > -1 || value < -5) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (DpiRefused()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Record(platform::DpiCall::kContext, value);
  return TRUE;
}

HRESULT SetProcessDpiAwareness(PROCESS_DPI_AWARENESS value) {
  if (value < PROCESS_DPI_UNAWARE || value > PROCESS_PER_MONITOR_DPI_AWARE) return E_INVALIDARG;
  // Refusal is checked after validation, so a bad value still gives E_INVALIDARG.
  if (DpiRefused()) return E_ACCESSDENIED;
  Record(platform::DpiCall::kShcore, value);
  return S_OK;
}

BOOL SetProcessDPIAware() {
  if (DpiRefused()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Record(platform::DpiCall::kLegacy, 1);
  return TRUE;
}

}  // namespace win

namespace platform {
// Reads under the same mutex as Record, so the call kind and its value always come from the same
// call.
DpiAwareness LastDpiAwareness() {
  std::lock_guard<std::mutex> lock(win::g_dpi_mutex);
  return win::g_dpi;
}
}  // namespace platform
