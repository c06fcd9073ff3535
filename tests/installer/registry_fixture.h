// File: tests/installer/registry_fixture.h
//
// A fresh machine plus raw registry access, so tests can store values of any shape and
// check the exact type and bytes the installer wrote.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/registry.h"
#include "tests/support/machine_fixture.h"

namespace korvane::testing {

class RegistryMachineTest : public MachineTest {
 protected:
  using Raw = std::pair<win::DWORD, std::string>;  // type, bytes

  // Stores the bytes as given, creating the key.
  static void SetRaw(win::HKEY root, const std::u16string& sub, const std::u16string& name,
                     win::DWORD type, const std::string& bytes) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr,
                                   &key, nullptr), 0u);
    EXPECT_EQ(win::RegSetValueExW(key, name.c_str(), 0, type,
                                  reinterpret_cast<const win::BYTE*>(bytes.data()),
                                  static_cast<win::DWORD>(bytes.size())), 0u);
    win::RegCloseKey(key);
  }

  static std::optional<Raw> GetRaw(win::HKEY root, const std::u16string& sub, const std::u16string& name) {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExW(root, sub.c_str(), 0, win::KEY_READ, &key) != 0) return std::nullopt;
    win::DWORD type = 0, size = 0;
    std::optional<Raw> out;
    if (win::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) == 0) {
      std::string data(size, '\0');
      if (win::RegQueryValueExW(key, name.c_str(), nullptr, &type,
                                reinterpret_cast<win::BYTE*>(data.data()), &size) == 0) {
        out = Raw{type, data};
      }
    }
    win::RegCloseKey(key);
    return out;
  }

  static bool KeyExists(win::HKEY root, const std::u16string& sub) {
    win::HKEY key = nullptr;
    if (win::RegOpenKeyExW(root, sub.c_str(), 0, win::KEY_READ, &key) != 0) return false;
    win::RegCloseKey(key);
    return true;
  }

  // The bytes of a UTF-16 text (pass the terminator explicitly when wanted).
  static std::string Bytes(std::u16string_view text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  }
  // A REG_SZ as the installer writes it: the text and its terminator.
  static Raw Sz(std::u16string_view text) {
    return Raw{win::REG_SZ, Bytes(text) + std::string(2, '\0')};
  }
  static Raw Qword(std::uint64_t v) {
    std::string bytes;
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(v >> (8 * i)));
    return Raw{win::REG_QWORD, bytes};
  }
};

}  // namespace korvane::testing
