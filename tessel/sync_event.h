// File: tessel/sync_event.h
//
// A flag that threads can wait on: the download's stop event. Created set; any thread may
// use it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tessel {

class SyncEvent {
 public:
  SyncEvent() = default;
  SyncEvent(const SyncEvent&) = delete;
  SyncEvent& operator=(const SyncEvent&) = delete;

  // Flag true; wakes every waiter.
  void set();
  // Flag false; wakes every waiter.
  void reset();
  bool isSet();
  // Waits until the flag is true or `milliseconds` have passed on the steady clock; returns
  // the flag.
  bool wait(std::int32_t milliseconds);

 private:
  bool flag_ = true;
  std::mutex mutex_;
  std::condition_variable cond_;
};

}  // namespace tessel
