/*
 * One mutex guards the flag; waiters sleep on the condition variable and are woken by both set and
 * reset.
 */
#include "tessel/sync_event.h"

#include <chrono>

namespace tessel {

void SyncEvent::set() {
  std::lock_guard<std::mutex> lock(mutex_);
  flag_ = true;
  cond_.notify_all();
}

void SyncEvent::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  flag_ = false;
  cond_.notify_all();
}

bool SyncEvent::isSet() {
  std::lock_guard<std::mutex> lock(mutex_);
  return flag_;
}

bool SyncEvent::wait(std::int32_t milliseconds) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A negative timeout counts as 0, so the flag is only read; the predicate makes spurious wakeups
  // go back to sleep.
  cond_.wait_for(lock, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
                 [this] { return flag_; });
  return flag_;
}

}  // namespace tessel
