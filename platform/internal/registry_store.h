// File: platform/internal/registry_store.h
//
// The registry's SQLite store, <machine>/registry.db. Keys are rows (id, parent, name as
// created, folded name, last write time); values are rows (key, name, folded name, type,
// raw bytes). Ids are never reused, so a handle to a deleted key stays dead even when a key
// of the same name is created again.
//
// One connection per process and machine, guarded by a mutex; each call is one
// transaction (writes take the write lock up front, so concurrent processes queue on the
// busy time-out instead of failing mid-way). Codes as in platform/registry.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"

namespace platform::internal {

using KeyId = std::int64_t;

struct StoredValue {
  std::u16string name;
  std::uint32_t type = 0;
  std::string data;
};

struct StoredSubkey {
  std::u16string name;
  std::uint64_t last_write = 0;  // 100 ns units since 1601 (FILETIME)
};

struct CreatedKey {
  KeyId id = 0;
  bool created = false;
};

class RegistryStore {
 public:
  // The store of the current machine; reopened when tests switch machines.
  // Fails with ERROR_CANTOPEN when the database cannot be opened or set up.
  static StatusOr<RegistryStore*> ForMachine(std::uint64_t generation);

  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;
  ~RegistryStore();

  // parts are as the caller wrote them; matching folds them.
  // 2 when a part is missing, 1018 when parent itself is gone.
  StatusOr<KeyId> Find(KeyId parent, const std::vector<std::u16string>& parts);
  StatusOr<CreatedKey> Create(KeyId parent, const std::vector<std::u16string>& parts);
  // Deletes the key at parent + parts (no parts: parent itself); 5 when it has subkeys.
  Status DeleteKey(KeyId parent, const std::vector<std::u16string>& parts);

  StatusOr<StoredValue> Query(KeyId key, const std::u16string& name);
  Status Set(KeyId key, const std::u16string& name, std::uint32_t type, const std::string& data);
  Status DeleteValue(KeyId key, const std::u16string& name);
  // ERROR_NO_MORE_ITEMS past the end.
  StatusOr<StoredSubkey> EnumKey(KeyId key, std::uint32_t index);
  StatusOr<StoredValue> EnumValue(KeyId key, std::uint32_t index);

 private:
  struct Impl;
  explicit RegistryStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::internal
