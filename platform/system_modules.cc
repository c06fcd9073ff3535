// The system libraries the installer looks up by name, and their exports.
#include <algorithm>
#include <mutex>
#include <string>

#include "platform/com.h"
#include "platform/internal/system_host.h"
#include "platform/internal/machine_description.h"
#include "platform/machine.h"
#include "platform/net_adapters.h"
#include "platform/path.h"
#include "platform/text.h"

namespace platform::internal {
namespace {

struct Export {
  const char* name;
  win::FARPROC address;
};

// file is the lower-case name with its extension, which Find compares against. An always_loaded
// module answers SystemModuleHandle without any load; the others answer only while loads is above
// zero.
struct SystemModule {
  std::u16string_view file;
  bool always_loaded;
  std::vector<Export> exports;
  int loads = 0;  // LoadLibraryW calls not yet freed
};

// Erases the function's type to FARPROC; callers cast back to the real type before calling.
template <typename F>
win::FARPROC Address(F* function) {
  return reinterpret_cast<win::FARPROC>(function);
}

std::vector<SystemModule>& Modules() {
  // Built once on the first call. Nothing here resizes the vector, so each entry's address stays
  // fixed and serves as that module's handle.
  static std::vector<SystemModule> modules = {
      {u"ntdll.dll", true, {{"RtlGetNtVersionNumbers", Address(&RtlGetNtVersionNumbers)}}},
      {u"kernel32.dll", true, {{"GetNativeSystemInfo", Address(&win::GetNativeSystemInfo)}}},
      {u"user32.dll",
       true,
       {{"SetProcessDpiAwarenessContext", Address(&win::SetProcessDpiAwarenessContext)},
        {"SetProcessDPIAware", Address(&win::SetProcessDPIAware)}}},
      {u"shcore.dll", false, {{"SetProcessDpiAwareness", Address(&win::SetProcessDpiAwareness)}}},
      {u"iphlpapi.dll", false, {{"GetAdaptersInfo", Address(&win::GetAdaptersInfo)}}},
      {u"netapi32.dll", false, {{"Netbios", Address(&win::Netbios)}}},
  };
  return modules;
}
// Guards the loads counters of the table's entries.
std::mutex g_mutex;

// Lowers ASCII letters only; every other unit is kept as it is.
std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (char16_t& c : out) c = AsciiLower(c);
  return out;
}

// Each entry is decoded from UTF-8 and lowered before the compare, so "ShCore.DLL" matches the
// lowered "shcore.dll".
bool Listed(const std::vector<std::string>& list, const std::u16string& lowered) {
  for (const std::string& entry : list) {
    if (Lower(Utf8ToUtf16(entry)) == lowered) return true;
  }
  return false;
}

// The module a file name (optionally in the system folder) names, unless the machine lacks it.
SystemModule* Find(std::u16string_view file) {
  std::u16string name(file);
  // A folder part must equal the system folder once both are full paths and lowered:
  // "C:\Windows\System32\ntdll.dll" passes, while "C:\Temp\ntdll.dll" gives null.
  std::size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string::npos) {
    char16_t system[260] = {};
    win::GetSystemDirectoryW(system, 260);
    auto folder = FullWindowsPath(std::u16string_view(name).substr(0, slash));
    auto expected = FullWindowsPath(system);
    if (!folder.ok() || !expected.ok() || Lower(*folder) != Lower(*expected)) return nullptr;
    name = name.substr(slash + 1);
  }
  name = Lower(name);
  // "ShCore" becomes "shcore.dll"; a name that holds any dot keeps its extension as written.
  if (name.find(u'.') == std::u16string::npos) name += u".dll";
  for (SystemModule& module : Modules()) {
    // A module listed in missing_modules counts as absent even though the table holds it.
    if (module.file == name) return Listed(Machine::Get().description().missing_modules, name) ? nullptr : &module;
  }
  return nullptr;
}

// Handles are the addresses of table entries, so a handle is recognized only by scanning the
// table; any other value gives null.
SystemModule* FromHandle(win::HMODULE handle) {
  for (SystemModule& module : Modules()) {
    if (reinterpret_cast<win::HMODULE>(&module) == handle) return &module;
  }
  return nullptr;
}

win::HMODULE Handle(SystemModule& module) { return reinterpret_cast<win::HMODULE>(&module); }

}  // namespace

// Serves GetModuleHandleW for named modules: a module that is not always loaded is found only
// after a LoadLibraryW that has not yet been freed.
win::HMODULE SystemModuleHandle(const char16_t* name) {
  SystemModule* module = Find(name);
  std::lock_guard<std::mutex> lock(g_mutex);
  if (module == nullptr || (!module->always_loaded && module->loads == 0)) {
    win::SetLastError(win::ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return Handle(*module);
}

}  // namespace platform::internal

namespace win {

namespace internal = platform::internal;

HMODULE LoadLibraryW(std::u16string_view file) {
  internal::SystemModule* module = internal::Find(file);
  if (module == nullptr) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(internal::g_mutex);
  // Each success adds one to loads; every call for the same module returns the same handle.
  ++module->loads;
  return internal::Handle(*module);
}

BOOL FreeLibrary(HMODULE handle) {
  internal::SystemModule* module = internal::FromHandle(handle);
  if (module == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(internal::g_mutex);
  // The count stops at zero, so extra calls still return TRUE; always-loaded modules stay
  // answerable whatever the count.
  if (module->loads > 0) --module->loads;
  return TRUE;
}

FARPROC GetProcAddress(HMODULE handle, const char* name) {
  internal::SystemModule* module = internal::FromHandle(handle);
  if (module == nullptr) {
    // A null handle, or the one GetModuleHandleW(nullptr) gives, reports a missing export rather
    // than a bad handle.
    SetLastError(handle == nullptr || handle == GetModuleHandleW(nullptr) ? ERROR_PROC_NOT_FOUND
                                                                          : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Ordinals (values below 0x10000) name no export here.
  if (reinterpret_cast<std::uintptr_t>(name) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  for (const internal::Export& e : module->exports) {
    if (std::string_view(e.name) != name) continue;
    // Module part without regard to case, export part exactly.
    for (const std::string& entry : platform::Machine::Get().description().missing_exports) {
      // An entry without '!' names no export and is passed over;
      // "NTDLL.dll!RtlGetNtVersionNumbers" matches ntdll's export.
      std::size_t bang = entry.find('!');
      if (bang == std::string::npos) continue;
      if (internal::Lower(platform::Utf8ToUtf16(entry.substr(0, bang))) == module->file &&
          entry.substr(bang + 1) == name) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
      }
    }
    return e.address;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

}  // namespace win
