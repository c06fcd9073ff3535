// File: platform/internal/eintr.h
//
// The one loop that restarts a host call a signal interrupted before it did anything, and the
// one that writes a whole buffer with it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace platform::internal {

// Calls `call` until it returns something other than a negative value with errno EINTR;
// returns that result, with errno as the last call left it.
template <typename Call>
auto RetryOnEintr(Call call) -> decltype(call()) {
  decltype(call()) result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// Writes all of [data, data + size) to fd; false, with errno set, on a failure (a write that
// takes nothing counts as a full device). Only system calls: safe in a forked child.
inline bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = RetryOnEintr([&] { return ::write(fd, data, size); });
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform::internal
