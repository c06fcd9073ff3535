/*
 * Keeps one OstrelConfig in a function-local static behind a shared mutex: readers take a shared
 * lock and receive a copy, and SetActiveConfig replaces it under an exclusive lock.
 */
#include "ostrel_sdk/src/report/ostrel_config.h"

#include <mutex>
#include <shared_mutex>

namespace ostrel {
namespace {

struct ActiveState {
  std::shared_mutex lock;
  OstrelConfig config;
};

ActiveState& State() {
  static ActiveState state;
  return state;
}

}  // namespace

OstrelConfig ActiveConfig() {
  std::shared_lock<std::shared_mutex> guard(State().lock);
  return State().config;
}

void SetActiveConfig(const OstrelConfig& config) {
  std::unique_lock<std::shared_mutex> guard(State().lock);
  State().config = config;
}

}  // namespace ostrel
