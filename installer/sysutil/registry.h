// File: installer/sysutil/registry.h
//
// Typed registry readers and writers with fixed defaults, and recursive key deletion.
// Readers never fail: a missing key or value, another type or data that does not fit gives
// the caller's default. Writers open the key for writing, create it when that fails, and
// report whether the value was set. Paths are UTF-16 subkeys of a predefined root; no view
// flag is passed. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace sysutil {

// REG_SZ or REG_EXPAND_SZ (unexpanded) of at most 260 characters including the terminator.
// An empty value gives the empty text; data of odd size or without its terminator gives the
// default.
std::u16string ReadRegString(win::HKEY root, const std::u16string& sub_key,
                             const std::u16string& name, const std::u16string& default_value);
// Only a REG_QWORD replaces the default.
std::uint64_t ReadRegQword(win::HKEY root, const std::u16string& sub_key,
                           const std::u16string& name, std::uint64_t default_value);

// REG_SZ with the data's characters up to its first NUL plus the terminator. An empty name
// with empty data sets nothing and only makes sure the key exists.
bool WriteRegString(win::HKEY root, const std::u16string& sub_key, const std::u16string& name,
                    const std::u16string& data);
bool WriteRegQword(win::HKEY root, const std::u16string& sub_key, const std::u16string& name,
                   std::uint64_t data);

// Deletes the key with everything below it; a missing key counts as deleted. Stops at the
// first subkey that cannot be deleted (the key then stays and the result is false).
bool DeleteRegTree(win::HKEY root, const std::u16string& sub_key);

}  // namespace sysutil
