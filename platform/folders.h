// File: platform/folders.h
//
// Stands in for the shell's special folders (SHGetFolderPathW / SHGetFolderPathA with CSIDL
// numbers) and GetTempPathW. Folders are Windows paths on the machine's drives, created on
// first use as a real Windows profile has them.
//
// machine.json "folders" may set any of: "profile", "temp", "appdata", "local_appdata",
// "common_appdata", "program_files", "desktop", "start_menu", "programs", "windows",
// "system" (Windows paths). A folder set to null makes its query fail (E_FAIL), so tests can
// take the fallback paths. "user_name" (default "korvane") names the default profile
// C:\Users\<user_name>. Defaults: temp = <profile>\AppData\Local\Temp, appdata =
// <profile>\AppData\Roaming, local_appdata = <profile>\AppData\Local, common_appdata =
// C:\ProgramData, program_files = C:\Program Files, desktop = <profile>\Desktop,
// start_menu = <appdata>\Microsoft\Windows\Start Menu, programs = <start_menu>\Programs,
// windows = C:\Windows, system = C:\Windows\System32.
//
// Results: S_OK (0); E_FAIL for a folder the machine lacks or cannot create; E_INVALIDARG
// for an unknown CSIDL. GetTempPathW follows Windows: the path with a trailing "\", its
// length, or the length needed (including the NUL) when the buffer is too small; 0 with
// ERROR_PATH_NOT_FOUND when "temp" is null. As Windows never looks at the folder, the path
// comes back whether or not it is there: a full one is made first as the profile has it, a
// relative one makes nothing. A missing folder is made only at the end of the walk that
// passes no link (platform::WalkToFolder), with or without the policy (platform/mitigation.h):
// Windows makes none of these, and the stand-in makes none through a link.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win_error.h"

namespace win {

using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_STARTMENU = 0x000b;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_APPDATA = 0x001a;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001c;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_WINDOWS = 0x0024;
inline constexpr int CSIDL_SYSTEM = 0x0025;
inline constexpr int CSIDL_PROGRAM_FILES = 0x0026;
inline constexpr int CSIDL_PROFILE = 0x0028;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;
inline constexpr std::size_t MAX_PATH = 260;

// Writes the folder into path (room for MAX_PATH characters), NUL-terminated.
HRESULT SHGetFolderPathW(void* owner, int csidl, void* token, DWORD flags, char16_t* path);
// The same in the ANSI code page (platform/text.h).
HRESULT SHGetFolderPathA(void* owner, int csidl, void* token, DWORD flags, char* path);
DWORD GetTempPathW(DWORD buffer_length, char16_t* buffer);

}  // namespace win
