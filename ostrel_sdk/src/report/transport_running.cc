/*
 * Keeps the process-wide running flag in a function-local static that starts false.
 */
#include "ostrel_sdk/src/report/transport_running.h"

namespace ostrel {

std::atomic<bool>& TransportRunningFlag() {
  static std::atomic<bool> running{false};
  return running;
}

}  // namespace ostrel
