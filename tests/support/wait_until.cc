/*
 * Polls the condition on the calling thread every interval until it holds or the steady-clock
 * limit passes, then asks once more.
 */
#include "tests/support/wait_until.h"

#include <thread>

namespace korvane::testing {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds interval) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return condition();
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace korvane::testing
