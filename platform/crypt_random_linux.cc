// Host side of the random source: getrandom.
#include "platform/internal/crypt_random_host.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "platform/internal/eintr.h"

namespace platform::internal {

bool HostRandomBytes(void* buffer, std::size_t length) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  // getrandom may return fewer bytes than asked, so the loop repeats until all are filled; a zero
  // length returns true at once.
  while (length > 0) {
    const ssize_t n = platform::internal::RetryOnEintr([&] { return ::getrandom(out, length, 0); });
    if (n < 0) return false;
    out += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform::internal
