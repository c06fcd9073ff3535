// File: platform/internal/object_names.h
//
// Named kernel objects (mutexes, sections) live in the machine folder under
// "objects/<kind>/", one file per name. The name becomes one plain file name: every byte of
// its UTF-8 form outside [A-Za-z0-9_-] is written as "%XX", so no name ("..\x", "a/b",
// "Global\y") reaches a path outside that folder.
#pragma once

#include <string>
#include <string_view>

namespace platform::internal {

inline std::string EscapeObjectName(std::string_view utf8_name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : utf8_name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace platform::internal
