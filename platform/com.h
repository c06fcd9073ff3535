// File: platform/com.h
//
// Stands in for COM's apartment and GUID calls (CoInitializeEx, CoUninitialize, CoCreateGuid)
// and for the process DPI-awareness calls of user32 and shcore (SetProcessDpiAwarenessContext,
// SetProcessDPIAware, SetProcessDpiAwareness). There are no COM objects here: apartments are
// counted per thread, and the DPI calls only record what was asked
// (platform::LastDpiAwareness), since windows are drawn at the machine's DPI anyway.
//
// Machine (machine.json):
//   "com": {"init_fails": true}   CoInitializeEx returns E_FAIL (and counts nothing)
//   "com": {"guid_fails": true}   CoCreateGuid returns E_FAIL and leaves the GUID unchanged
//   "dpi_awareness_fails": true   the DPI calls fail (ERROR_ACCESS_DENIED / E_ACCESSDENIED)
//                                 and record nothing
//
// Results: CoInitializeEx gives S_OK for the thread's first initialisation, S_FALSE for a
// nested one, RPC_E_CHANGED_MODE when the thread already is in the other apartment kind,
// E_INVALIDARG for a non-null reserved pointer. CoCreateGuid gives S_OK with a random version-4
// GUID from the host's secure random source. SetProcessDpiAwarenessContext: FALSE with
// ERROR_INVALID_PARAMETER for a context that is none of the five; SetProcessDpiAwareness:
// E_INVALIDARG for a value other than 0, 1, 2.
//
// Thread-safety: any thread; the apartment count is per thread, the DPI record per process.
#pragma once

#include <cstdint>

#include "platform/file.h"
#include "platform/folders.h"
#include "platform/win_error.h"

namespace win {

inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

HRESULT CoInitializeEx(void* reserved, DWORD co_init);
void CoUninitialize();

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
HRESULT CoCreateGuid(GUID* guid);

struct DpiAwarenessContextTag;
using DPI_AWARENESS_CONTEXT = DpiAwarenessContextTag*;
inline DPI_AWARENESS_CONTEXT const DPI_AWARENESS_CONTEXT_UNAWARE =
    reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<std::intptr_t>(-1));
inline DPI_AWARENESS_CONTEXT const DPI_AWARENESS_CONTEXT_SYSTEM_AWARE =
    reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<std::intptr_t>(-2));
inline DPI_AWARENESS_CONTEXT const DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE =
    reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<std::intptr_t>(-3));
inline DPI_AWARENESS_CONTEXT const DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 =
    reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<std::intptr_t>(-4));
inline DPI_AWARENESS_CONTEXT const DPI_AWARENESS_CONTEXT_UNAWARE_GDISCALED =
    reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<std::intptr_t>(-5));

enum PROCESS_DPI_AWARENESS : std::int32_t {
  PROCESS_DPI_UNAWARE = 0,
  PROCESS_SYSTEM_DPI_AWARE = 1,
  PROCESS_PER_MONITOR_DPI_AWARE = 2,
};

BOOL SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT context);
HRESULT SetProcessDpiAwareness(PROCESS_DPI_AWARENESS value);
BOOL SetProcessDPIAware();

}  // namespace win

namespace platform {

// Which DPI call last succeeded in this process, and with what: the context's number (-1 to
// -5), the PROCESS_DPI_AWARENESS value, or 1 for SetProcessDPIAware.
enum class DpiCall { kNone, kContext, kShcore, kLegacy };
struct DpiAwareness {
  DpiCall call = DpiCall::kNone;
  std::intptr_t value = 0;
};
DpiAwareness LastDpiAwareness();

}  // namespace platform
