// File: platform/display.h
//
// Stands in for the screen queries of user32 and gdi32: GetSystemMetrics (screen size), the
// screen's device context for GetDeviceCaps (DPI), and EnumDisplayDevicesW (display adapters).
// Only the screen has a context here (GetDC with a null window); windows draw through the
// window kit.
//
// Machine (machine.json):
//   "screen": {"width": 1920, "height": 1080, "dpi": 96, "dpi_x": ..., "dpi_y": ...,
//              "device_context": true}
//     "dpi" sets both directions, "dpi_x" / "dpi_y" one each; "device_context": false makes
//     GetDC(nullptr) give null. Defaults: 1920 x 1080 at 96 DPI.
//   "display_adapters": ["Name", ...]   the adapters' DeviceString texts, in enumeration
//     order; default one "Basic Display Adapter". The first is the primary device.
//
// Codes: GetDC of a window gives null with ERROR_INVALID_WINDOW_HANDLE (1400);
// EnumDisplayDevicesW gives FALSE past the last adapter (no last error, as Windows), and
// ERROR_INVALID_PARAMETER for a null or too small record or a device name.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>

#include "platform/file.h"
#include "platform/win_error.h"

namespace win {

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
// Screen width and height in pixels; 0 for any other index.
int GetSystemMetrics(int index);

struct DeviceContextTag;
using HDC = DeviceContextTag*;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;

// The screen's context for a null window; release it with ReleaseDC (returns 1, or 0 for a
// context that is not the screen's).
HDC GetDC(void* window);
int ReleaseDC(void* window, HDC dc);
// HORZRES, VERTRES, LOGPIXELSX, LOGPIXELSY; 0 for any other index or context.
int GetDeviceCaps(HDC dc, int index);

inline constexpr DWORD EDD_GET_DEVICE_INTERFACE_NAME = 0x1;
inline constexpr DWORD DISPLAY_DEVICE_ATTACHED_TO_DESKTOP = 0x1;
inline constexpr DWORD DISPLAY_DEVICE_PRIMARY_DEVICE = 0x4;

struct DISPLAY_DEVICEW {
  DWORD cb;  // must be sizeof(DISPLAY_DEVICEW)
  char16_t DeviceName[32];
  char16_t DeviceString[128];
  DWORD StateFlags;
  char16_t DeviceID[128];
  char16_t DeviceKey[128];
};
static_assert(sizeof(DISPLAY_DEVICEW) == 840);

// The adapter at index (device must be null: monitors of an adapter are not listed).
BOOL EnumDisplayDevicesW(const char16_t* device, DWORD index, DISPLAY_DEVICEW* display,
                         DWORD flags);

}  // namespace win
