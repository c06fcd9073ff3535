/*
 * Reads and writes string and QWORD registry values and deletes key trees; each call opens its own
 * key under the given root and closes it before returning. Readers open the key for reading and
 * return the caller's default when the open, the query, the type check or a size check fails.
 * Writers go through OpenForWrite, which may create the key. KeyCloser ties each opened handle to
 * the scope that opened it, so every early return still closes it. DeleteRegTree calls itself on
 * each subkey, so the deepest keys go first and the key itself goes last.
 */
#include "installer/sysutil/registry.h"

#include <cstring>

namespace sysutil {
namespace {

// The query buffer has a fixed size. A string value larger than this makes the query fail, so the
// reader returns the default rather than a cut-off text.
constexpr win::DWORD kStringBufferBytes = 520;  // 260 UTF-16 units
constexpr win::DWORD kEnumNameChars = 260;

// Owns an opened key.
class KeyCloser {
 public:
  explicit KeyCloser(win::HKEY key) : key_(key) {}
  // The handle is closed on every path out of the reader's or writer's scope. Copying is removed
  // so that one handle is never closed twice.
  ~KeyCloser() { win::RegCloseKey(key_); }
  KeyCloser(const KeyCloser&) = delete;
  KeyCloser& operator=(const KeyCloser&) = delete;

 private:
  win::HKEY key_;
};

// Opens for writing; creates the key when the open fails; tries the open once more when the
// creation fails too (another writer may have created it meanwhile).
win::HKEY OpenForWrite(win::HKEY root, const std::u16string& sub_key) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(root, sub_key.c_str(), 0, win::KEY_WRITE, &key) == win::ERROR_SUCCESS) {
    return key;
  }
  // The key is created with read and write access, although only writing follows.
  if (win::RegCreateKeyExW(root, sub_key.c_str(), 0, nullptr, win::REG_OPTION_NON_VOLATILE,
                           win::KEY_READ | win::KEY_WRITE, nullptr, &key,
                           nullptr) == win::ERROR_SUCCESS) {
    return key;
  }
  // This repeats the first open. It only matters when another writer created the key between the
  // failed open and the failed creation.
  if (win::RegOpenKeyExW(root, sub_key.c_str(), 0, win::KEY_WRITE, &key) == win::ERROR_SUCCESS) {
    return key;
  }
  return nullptr;
}

}  // namespace

std::u16string ReadRegString(win::HKEY root, const std::u16string& sub_key,
                             const std::u16string& name, const std::u16string& default_value) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(root, sub_key.c_str(), 0, win::KEY_READ, &key) != win::ERROR_SUCCESS) {
    return default_value;
  }
  KeyCloser closer(key);
  win::BYTE buffer[kStringBufferBytes] = {};
  win::DWORD type = 0;
  // On input this is the buffer's capacity; on output it is the byte count the value holds,
  // terminator included.
  win::DWORD size = kStringBufferBytes;
  if (win::RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer, &size) != win::ERROR_SUCCESS) {
    return default_value;
  }
  if (type != win::REG_SZ && type != win::REG_EXPAND_SZ) return default_value;
  // A value of 0 bytes gives the empty text, not the default.
  if (size == 0) return std::u16string();
  if (size % 2 != 0) return default_value;
  // Example: "hi" stored with its terminator is 6 bytes, the units 'h', 'i' and 0, so bytes 4 and
  // 5 must both be zero.
  if (buffer[size - 2] != 0 || buffer[size - 1] != 0) return default_value;  // no terminator
  char16_t text[kStringBufferBytes / 2];
  std::memcpy(text, buffer, size);
  return std::u16string(text);  // up to the first NUL; the last unit is one
}

std::uint64_t ReadRegQword(win::HKEY root, const std::u16string& sub_key,
                           const std::u16string& name, std::uint64_t default_value) {
  win::HKEY key = nullptr;
  if (win::RegOpenKeyExW(root, sub_key.c_str(), 0, win::KEY_READ, &key) != win::ERROR_SUCCESS) {
    return default_value;
  }
  KeyCloser closer(key);
  win::BYTE buffer[8] = {};
  win::DWORD type = 0;
  win::DWORD size = sizeof(buffer);
  if (win::RegQueryValueExW(key, name.c_str(), nullptr, &type, buffer, &size) != win::ERROR_SUCCESS ||
      type != win::REG_QWORD) {
    return default_value;
  }
  std::uint64_t value = 0;
  // The bytes are read as little-endian, with byte 0 least significant: 01 02 00 00 00 00 00 00
  // gives 0x0201 = 513. Bytes the query did not fill stay zero.
  for (int i = 7; i >= 0; --i) value = (value << 8) | buffer[i];
  return value;
}

bool WriteRegString(win::HKEY root, const std::u16string& sub_key, const std::u16string& name,
                    const std::u16string& data) {
  win::HKEY key = OpenForWrite(root, sub_key);
  if (key == nullptr) return false;
  KeyCloser closer(key);
  // An empty name with empty data only makes sure the key exists. RegisterUrlProtocol uses this
  // for its shell and open keys.
  if (name.empty() && data.empty()) return true;
  std::u16string text(data.c_str());  // up to the first NUL
  // The byte count includes the terminator: "abc" gives 3 * 2 + 2 = 8 bytes.
  auto size = static_cast<win::DWORD>(text.size() * 2 + 2);
  return win::RegSetValueExW(key, name.c_str(), 0, win::REG_SZ,
                             reinterpret_cast<const win::BYTE*>(text.c_str()), size) == win::ERROR_SUCCESS;
}

bool WriteRegQword(win::HKEY root, const std::u16string& sub_key, const std::u16string& name,
                   std::uint64_t data) {
  win::HKEY key = OpenForWrite(root, sub_key);
  if (key == nullptr) return false;
  KeyCloser closer(key);
  win::BYTE bytes[8];
  // The value is stored little-endian, which is the reverse of ReadRegQword's loop.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<win::BYTE>(data >> (8 * i));
  return win::RegSetValueExW(key, name.c_str(), 0, win::REG_QWORD, bytes, sizeof(bytes)) ==
         win::ERROR_SUCCESS;
}

bool DeleteRegTree(win::HKEY root, const std::u16string& sub_key) {
  // A key without subkeys goes in one call; the tree is walked only when this call fails.
  if (win::RegDeleteKeyW(root, sub_key.c_str()) == win::ERROR_SUCCESS) return true;
  win::HKEY key = nullptr;
  win::LSTATUS rc = win::RegOpenKeyExW(root, sub_key.c_str(), 0, win::KEY_READ, &key);
  // A missing key counts as success; any other open failure gives false.
  if (rc != win::ERROR_SUCCESS) return rc == win::ERROR_FILE_NOT_FOUND;
  std::u16string prefix = sub_key;
  // Child paths are built relative to root, so "A\B" plus the child "C" gives "A\B\C".
  if (prefix.empty() || prefix.back() != u'\\') prefix.push_back(u'\\');
  for (;;) {
    // Always index 0: each pass deletes the first subkey, so the next one moves up.
    char16_t name[kEnumNameChars];
    win::DWORD length = kEnumNameChars;
    if (win::RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) !=
        win::ERROR_SUCCESS) {
      break;
    }
    // The recursive call deletes the child's own subkeys first. A failing child ends the loop;
    // otherwise the same child would come back at index 0 on every pass.
    if (!DeleteRegTree(root, prefix + std::u16string(name, length))) break;
  }
  win::RegCloseKey(key);
  // This fails when a subkey survived, so the key stays and the result is false.
  return win::RegDeleteKeyW(root, sub_key.c_str()) == win::ERROR_SUCCESS;
}

}  // namespace sysutil
