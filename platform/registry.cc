// The Windows-shaped registry calls: handles, access rights and the deny list over the store.
#include <mutex>
#include <unordered_set>

#include "platform/internal/machine_description.h"
#include "platform/internal/registry_rules.h"
#include "platform/internal/registry_store.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace win {

// What an opened HKEY points at.
struct HKEY__ {
  // The machine generation when the handle was made; Resolve rejects the handle once the
  // generation changes.
  std::uint64_t generation = 0;
  platform::internal::KeyId id = 0;
  // Folded path, used for the deny checks; the store itself is addressed by id.
  platform::internal::KeyPath path;
  // Rights after MapAccess, checked on each call through the handle.
  REGSAM access = 0;
};

namespace {

using platform::StatusOr;
using platform::internal::KeyPath;
using platform::internal::KeyId;
using platform::internal::RegistryStore;

std::mutex g_handles_mutex;
// Every live handle; Resolve looks a pointer up here before reading it, so a closed or unknown
// pointer gives ERROR_INVALID_HANDLE instead of being dereferenced.
std::unordered_set<HKEY> g_handles;

// A resolved handle: a copy, so that a concurrent close cannot pull it away.
struct Key {
  RegistryStore* store = nullptr;
  KeyId id = 0;
  KeyPath path;
  REGSAM access = 0;
};

LSTATUS Resolve(HKEY key, Key& out) {
  // Read once so that the handle check and the store lookup use the same generation.
  std::uint64_t generation = platform::Machine::Get().generation();
  if (auto hive = platform::internal::HiveOf(key)) {
    // A predefined root needs no entry: its hive is its id, its path has no parts and it has every
    // right.
    out.id = static_cast<KeyId>(*hive);
    out.path = KeyPath{*hive, {}};
    out.access = KEY_ALL_ACCESS;
  } else {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    // The set lookup comes before key->generation, so only registered pointers are read.
    if (key == nullptr || g_handles.count(key) == 0 || key->generation != generation) {
      return ERROR_INVALID_HANDLE;
    }
    out.id = key->id;
    out.path = key->path;
    out.access = key->access;
  }
  auto store = RegistryStore::ForMachine(generation);
  // The store's failure code is returned as is.
  if (!store.ok()) return store.code();
  out.store = *store;
  return ERROR_SUCCESS;
}

// The "deny" entries of machine.json.
bool Denied(const KeyPath& path) {
  for (const KeyPath& denied : platform::Machine::Get().description().registry_deny) {
    // A deny entry covers its own key and every key below it.
    if (platform::internal::IsAtOrBelow(path, denied)) return true;
  }
  return false;
}

// The "deny_values" entries of machine.json ({"key": "HKLM\\...", "name": "Version"}): setting
// or deleting that one value fails with error 5, while the key and its deletion stay open.
// Lets a test fail one write of a sequence that goes to a single key.
bool DeniedValue(const KeyPath& path, std::u16string_view name) {
  const std::u16string folded_name = platform::internal::FoldName(name);
  for (const platform::internal::DeniedValue& denied : platform::Machine::Get().description().registry_deny_values) {
    // Exact key only, unlike Denied: a key below the listed one is not affected.
    if (denied.key == path && denied.folded_name == folded_name) return true;
  }
  return false;
}

KeyPath Below(const KeyPath& base, const std::vector<std::u16string>& parts) {
  KeyPath out = base;
  // Parts are folded so the path compares like the store's names, whatever case the caller used.
  for (const auto& part : parts) out.folded.push_back(platform::internal::FoldName(part));
  return out;
}

HKEY NewHandle(KeyId id, KeyPath path, REGSAM access) {
  // Stamped with the current generation and registered under the lock before the caller can see
  // it.
  HKEY h = new HKEY__{platform::Machine::Get().generation(), id, std::move(path), access};
  std::lock_guard<std::mutex> lock(g_handles_mutex);
  g_handles.insert(h);
  return h;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, const char16_t* sub_key, DWORD /*options*/, REGSAM sam,
                      HKEY* result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Key parent;
  if (LSTATUS rc = Resolve(key, parent); rc != ERROR_SUCCESS) return rc;
  auto parts = platform::internal::SplitKeyPath(platform::internal::WideArg(sub_key));
  if (!parts.ok()) return parts.code();
  REGSAM access = platform::internal::MapAccess(sam);
  KeyPath path = Below(parent.path, *parts);
  // Find comes before the deny check, so a missing denied key still gives ERROR_FILE_NOT_FOUND;
  // opening without a write right is never denied.
  auto id = parent.store->Find(parent.id, *parts);
  if (!id.ok()) return id.code();
  if (platform::internal::WantsWrite(access) && Denied(path)) return ERROR_ACCESS_DENIED;
  *result = NewHandle(*id, std::move(path), access);
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, const char16_t* sub_key, DWORD /*reserved*/,
                        char16_t* /*class_name*/, DWORD /*options*/, REGSAM sam,
                        const SECURITY_ATTRIBUTES* /*security*/, HKEY* result,
                        DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Key parent;
  if (LSTATUS rc = Resolve(key, parent); rc != ERROR_SUCCESS) return rc;
  auto parts = platform::internal::SplitKeyPath(platform::internal::WideArg(sub_key));
  if (!parts.ok()) return parts.code();
  REGSAM access = platform::internal::MapAccess(sam);
  KeyPath path = Below(parent.path, *parts);
  bool denied = Denied(path);
  auto existing = parent.store->Find(parent.id, *parts);
  // An existing key is opened as RegOpenKeyExW would, without KEY_CREATE_SUB_KEY on the parent.
  if (existing.ok()) {
    if (platform::internal::WantsWrite(access) && denied) return ERROR_ACCESS_DENIED;
    if (disposition != nullptr) *disposition = REG_OPENED_EXISTING_KEY;
    *result = NewHandle(*existing, std::move(path), access);
    return ERROR_SUCCESS;
  }
  // Only a missing key goes on to creation; any other store failure is returned.
  if (existing.code() != ERROR_FILE_NOT_FOUND) return existing.code();
  // Creating needs the parent's KEY_CREATE_SUB_KEY and a path outside every deny entry.
  if (denied || (parent.access & KEY_CREATE_SUB_KEY) == 0) return ERROR_ACCESS_DENIED;
  auto made = parent.store->Create(parent.id, *parts);
  if (!made.ok()) return made.code();
  // The disposition follows what Create reports for the last key.
  if (disposition != nullptr) {
    *disposition = made->created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  *result = NewHandle(made->id, std::move(path), access);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, DWORD* /*reserved*/, DWORD* type,
                         BYTE* data, DWORD* data_size) {
  Key k;
  if (LSTATUS rc = Resolve(key, k); rc != ERROR_SUCCESS) return rc;
  // Rights come from the handle, not the key: a handle opened with KEY_WRITE cannot query.
  if ((k.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  auto value = k.store->Query(k.id, std::u16string(platform::internal::WideArg(name)));
  if (!value.ok()) return value.code();
  return platform::internal::CopyValueOut(value->data, value->type, type, data, data_size);
}

LSTATUS RegSetValueExW(HKEY key, const char16_t* name, DWORD /*reserved*/, DWORD type,
                       const BYTE* data, DWORD size) {
  Key k;
  if (LSTATUS rc = Resolve(key, k); rc != ERROR_SUCCESS) return rc;
  // Both checks hold for setting and deleting; DeniedValue then refuses one value while others on
  // the key stay writable.
  if ((k.access & KEY_SET_VALUE) == 0 || Denied(k.path)) return ERROR_ACCESS_DENIED;
  if (DeniedValue(k.path, platform::internal::WideArg(name))) return ERROR_ACCESS_DENIED;
  if (data == nullptr && size != 0) return ERROR_NOACCESS;
  // Null data with size 0 stores an empty value; the bytes are copied before the store call.
  std::string bytes(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);
  platform::Status st = k.store->Set(k.id, std::u16string(platform::internal::WideArg(name)), type, bytes);
  return st.code();
}

LSTATUS RegDeleteValueW(HKEY key, const char16_t* name) {
  Key k;
  if (LSTATUS rc = Resolve(key, k); rc != ERROR_SUCCESS) return rc;
  if ((k.access & KEY_SET_VALUE) == 0 || Denied(k.path)) return ERROR_ACCESS_DENIED;
  if (DeniedValue(k.path, platform::internal::WideArg(name))) return ERROR_ACCESS_DENIED;
  return k.store->DeleteValue(k.id, std::u16string(platform::internal::WideArg(name))).code();
}

LSTATUS RegDeleteKeyW(HKEY key, const char16_t* sub_key) {
  Key parent;
  if (LSTATUS rc = Resolve(key, parent); rc != ERROR_SUCCESS) return rc;
  auto parts = platform::internal::SplitKeyPath(platform::internal::WideArg(sub_key));
  if (!parts.ok()) return parts.code();
  KeyPath path = Below(parent.path, *parts);
  // A hive root cannot go; deleting the handle's own key needs DELETE on it.
  if (path.folded.empty()) return ERROR_ACCESS_DENIED;
  // An empty subkey deletes the handle's own key; a path with no parts, such as a root, was
  // refused above.
  if (parts->empty() && (parent.access & DELETE) == 0) return ERROR_ACCESS_DENIED;
  if (Denied(path)) {
    // Still report a missing key as missing.
    auto id = parent.store->Find(parent.id, *parts);
    return id.ok() ? ERROR_ACCESS_DENIED : id.code();
  }
  return parent.store->DeleteKey(parent.id, *parts).code();
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* name_length,
                      DWORD* /*reserved*/, char16_t* class_name, DWORD* class_length,
                      FILETIME* last_write_time) {
  Key k;
  if (LSTATUS rc = Resolve(key, k); rc != ERROR_SUCCESS) return rc;
  if ((k.access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
  auto sub = k.store->EnumKey(k.id, index);
  if (!sub.ok()) return sub.code();
  if (LSTATUS rc = platform::internal::CopyNameOut(sub->name, name, name_length); rc != ERROR_SUCCESS) {
    return rc;
  }
  if (class_name != nullptr && class_length != nullptr) {
    // A zero-size class buffer cannot hold the NUL; otherwise the class comes back empty.
    if (*class_length == 0) return ERROR_MORE_DATA;
    class_name[0] = u'\0';
    *class_length = 0;
  }
  if (last_write_time != nullptr) {
    // The 64-bit time splits into halves: 0x0000000100000002 gives low 2 and high 1.
    last_write_time->dwLowDateTime = static_cast<DWORD>(sub->last_write);
    last_write_time->dwHighDateTime = static_cast<DWORD>(sub->last_write >> 32);
  }
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* name_length,
                      DWORD* /*reserved*/, DWORD* type, BYTE* data, DWORD* data_size) {
  Key k;
  if (LSTATUS rc = Resolve(key, k); rc != ERROR_SUCCESS) return rc;
  if ((k.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  auto value = k.store->EnumValue(k.id, index);
  if (!value.ok()) return value.code();
  // The name is written before the data is sized, so a later ERROR_MORE_DATA comes with the name
  // already copied.
  if (LSTATUS rc = platform::internal::CopyNameOut(value->name, name, name_length); rc != ERROR_SUCCESS) {
    return rc;
  }
  return platform::internal::CopyValueOut(value->data, value->type, type, data, data_size);
}

LSTATUS RegCloseKey(HKEY key) {
  // Roots are never registered, so closing one succeeds and frees nothing.
  if (platform::internal::HiveOf(key)) return ERROR_SUCCESS;
  {
    std::lock_guard<std::mutex> lock(g_handles_mutex);
    // Erasing under the lock makes a second close of the same handle fail instead of deleting
    // twice.
    if (key == nullptr || g_handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
  }
  // Deleted outside the lock; the pointer is already out of the set, so Resolve can no longer
  // reach it.
  delete key;
  return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY key, const char* sub_key, DWORD options, REGSAM sam, HKEY* result) {
  // A null subkey stays null for the wide call; wide lives until that call returns.
  std::u16string wide = sub_key == nullptr ? std::u16string() : platform::AnsiToUtf16(sub_key);
  return RegOpenKeyExW(key, sub_key == nullptr ? nullptr : wide.c_str(), options, sam, result);
}

LSTATUS RegQueryValueExA(HKEY key, const char* name, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                         DWORD* data_size) {
  // Resolves on its own rather than calling RegQueryValueExW, since string data must be narrowed
  // before it is sized and copied.
  Key k;
  if (LSTATUS rc = Resolve(key, k); rc != ERROR_SUCCESS) return rc;
  if ((k.access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  std::u16string wide = name == nullptr ? std::u16string() : platform::AnsiToUtf16(name);
  auto value = k.store->Query(k.id, wide);
  if (!value.ok()) return value.code();
  // Sizes reported to the caller are those of the narrowed data.
  std::string narrow = platform::internal::NarrowValueData(value->type, value->data);
  return platform::internal::CopyValueOut(narrow, value->type, type, data, data_size);
}

}  // namespace win
