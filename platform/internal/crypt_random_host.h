// File: platform/internal/crypt_random_host.h
//
// The host's random source for platform/crypt_random.h.
#pragma once

#include <cstddef>

namespace platform::internal {

// Fills the buffer from getrandom; false (errno set) when the host cannot.
bool HostRandomBytes(void* buffer, std::size_t length);

}  // namespace platform::internal
