// File: platform/resource.h
//
// Stands in for the Win32 resource API (GetModuleHandleW, FindResourceW, LoadResource,
// SizeofResource, LockResource) over the resources that the build compiles into the
// executable (cmake: korvane_add_resources(<target> TYPE:ID:file ...)). Resources are named
// by type text ("ZIPRES", "CUSTOM") and integer id, as MAKEINTRESOURCE ids are.
//
// Reads nothing from the machine. Codes: FindResourceW sets ERROR_RESOURCE_TYPE_NOT_FOUND
// (1813) or ERROR_RESOURCE_NAME_NOT_FOUND (1814); a null module other than the process's
// own gives ERROR_MOD_NOT_FOUND (126).
//
// Thread-safety: everything is read-only and may be used from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/win_error.h"

namespace win {

inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

struct ModuleTag;
struct ResourceInfo;
struct ResourceData;
using HMODULE = ModuleTag*;
using HINSTANCE = HMODULE;
using HRSRC = const ResourceInfo*;
using HGLOBAL = const ResourceData*;

// The process's own module when name is null; a named module is one of the loaded system
// libraries of platform/system.h, else null with ERROR_MOD_NOT_FOUND.
HMODULE GetModuleHandleW(const char16_t* name);
HRSRC FindResourceW(HMODULE module, int id, std::u16string_view type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);
const void* LockResource(HGLOBAL data);

}  // namespace win

namespace platform {
// The bytes of a resource of this executable, or an empty span when it has none.
std::span<const std::uint8_t> FindResourceBytes(std::u16string_view type, int id);
}  // namespace platform
