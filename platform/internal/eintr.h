// File: platform/internal/eintr.h
//
// The one loop that restarts a host call a signal interrupted before it did anything.
#pragma once

#include <cerrno>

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

}  // namespace platform::internal
