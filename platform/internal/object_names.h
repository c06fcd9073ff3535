// File: platform/internal/object_names.h
//
// Named kernel objects (mutexes, sections) live in the machine folder under
// "objects/<kind>/", one file per name. The name becomes one plain file name: every byte of
// its UTF-8 form outside [A-Za-z0-9_-] is written as "%XX", so no name ("..\x", "a/b",
// "Global\y") reaches a path outside that folder.
#pragma once

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "platform/internal/eintr.h"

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

// Opens (creating it if need be) the file behind a named object, or its ".guard" file.
inline int OpenObjectFile(const std::string& path) {
  return RetryOnEintr([&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644); });
}

// Takes the guard that serialises creators: each holds it only to check and to step down
// from exclusive to shared (flock does not convert atomically). Bounded all the same.
inline bool TakeCreatorGuard(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace platform::internal
