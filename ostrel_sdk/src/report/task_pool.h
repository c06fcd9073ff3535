// File: ostrel_sdk/src/report/task_pool.h
//
// TaskPool: the fixed pool of upload workers. Tasks run first in first out; at stop the
// workers leave after the task they are running, and tasks still queued are dropped unrun
// (the transport manager gives their rows back to the store).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel {

class TaskPool {
 public:
  static TaskPool& Instance();
  // max(2, the machine's logical processors), fixed at the first call.
  static std::int32_t PoolSize();

  void Start(std::int32_t workers);
  void Stop();
  void Submit(std::function<void()> task);

 private:
  TaskPool() = default;
  bool Pop(std::function<void()>& task);
  void WorkerLoop();

  std::vector<std::thread> workers_;
  bool stop_ = false;
  std::mutex queue_lock_;
  std::condition_variable queue_signal_;
  std::deque<std::function<void()>> queue_;
  std::mutex lifecycle_lock_;
  std::atomic<bool> started_{false};
};

}  // namespace ostrel
