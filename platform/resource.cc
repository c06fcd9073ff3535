/*
 * Serves Win32-style resource lookups from a table of entries linked into the executable and
 * reached through korvane_resource_table, with a weak empty table as the fallback. FindResourceW
 * scans the table for an entry of the given type and id and returns a pointer to that entry as the
 * HRSRC. LoadResource turns it into the entry's begin pointer, LockResource passes that through,
 * and SizeofResource gives end minus begin. FindResourceBytes chains these calls in that order
 * into one span. The process's module handle is the address of a static byte, so it is never null.
 */
#include "platform/resource.h"

#include "platform/internal/resource_table.h"
#include "platform/internal/system_host.h"

// Executables without korvane_add_resources link this empty table.
extern "C" __attribute__((weak)) const platform::internal::ResourceTable* korvane_resource_table() {
  // A count of 0 makes FindResourceW's search run no times.
  static const platform::internal::ResourceTable empty{nullptr, 0};
  return &empty;
}

namespace win {
namespace {
// The process's module handle: any stable non-null address.
char g_module_anchor;
HMODULE Self() { return reinterpret_cast<HMODULE>(&g_module_anchor); }

const platform::internal::ResourceEntry* AsEntry(HRSRC r) {
  return reinterpret_cast<const platform::internal::ResourceEntry*>(r);
}
}  // namespace

HMODULE GetModuleHandleW(const char16_t* name) {
  if (name != nullptr) return platform::internal::SystemModuleHandle(name);
  return Self();
}

HRSRC FindResourceW(HMODULE module, int id, std::u16string_view type) {
  // Only a null handle or the process's own is searched; any other module handle is refused.
  if (module != nullptr && module != Self()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  const platform::internal::ResourceTable* table = korvane_resource_table();
  bool type_found = false;
  for (std::size_t i = 0; table != nullptr && i < table->count; ++i) {
    const auto& e = table->entries[i];
    if (type != e.type) continue;
    // Remembered so the error can tell a missing type from a missing id of a known type.
    type_found = true;
    if (e.id == id) return reinterpret_cast<HRSRC>(&e);
  }
  SetLastError(type_found ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return reinterpret_cast<HGLOBAL>(AsEntry(resource)->begin);
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (resource == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(AsEntry(resource)->end - AsEntry(resource)->begin);
}

const void* LockResource(HGLOBAL data) { return data; }

}  // namespace win

namespace platform {
std::span<const std::uint8_t> FindResourceBytes(std::u16string_view type, int id) {
  win::HRSRC r = win::FindResourceW(nullptr, id, type);
  // A failed lookup gives an empty span.
  if (r == nullptr) return {};
  auto* begin = static_cast<const std::uint8_t*>(win::LockResource(win::LoadResource(nullptr, r)));
  return {begin, win::SizeofResource(nullptr, r)};
}
}  // namespace platform
