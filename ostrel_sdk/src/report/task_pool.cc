/*
 * A process-wide pool of worker threads that take tasks first in, first out from a deque guarded
 * by queue_lock_. Start and Stop are serialized by lifecycle_lock_, and started_ makes a repeat of
 * either a no-op. Each worker starts Winsock for its own thread, so tasks may use sockets.
 */
#include "ostrel_sdk/src/report/task_pool.h"

#include "platform/system.h"
#include "platform/winsock.h"

namespace ostrel {

TaskPool& TaskPool::Instance() {
  static TaskPool pool;
  return pool;
}

// Computed once on first use. One processor gives 2 and eight give 8.
std::int32_t TaskPool::PoolSize() {
  static const std::int32_t size = [] {
    win::SYSTEM_INFO info{};
    win::GetSystemInfo(&info);
    const win::DWORD n = info.dwNumberOfProcessors;
    return n > 2 ? static_cast<std::int32_t>(n) : 2;
  }();
  return size;
}

void TaskPool::Start(std::int32_t workers) {
  std::lock_guard<std::mutex> lifecycle(lifecycle_lock_);
  // exchange returns the old value, so only the first Start creates workers.
  if (started_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    stop_ = false;
  }
  for (std::int32_t i = 0; i < workers; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

void TaskPool::Stop() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_lock_);
  // started_ is cleared before stop_ is set, so a worker that pops in between sees the cleared
  // flag and skips its task.
  if (!started_.exchange(false)) return;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    stop_ = true;
  }
  queue_signal_.notify_all();
  // Each worker is joined before the list is cleared. Tasks still queued are then dropped without
  // running.
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  std::lock_guard<std::mutex> guard(queue_lock_);
  queue_.clear();
}

void TaskPool::Submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    queue_.push_back(std::move(task));
  }
  queue_signal_.notify_one();
}

bool TaskPool::Pop(std::function<void()>& task) {
  std::unique_lock<std::mutex> guard(queue_lock_);
  // The predicate handles spurious wake-ups. Because stop_ is tested first, a stop wins over
  // queued work.
  queue_signal_.wait(guard, [this] { return stop_ || !queue_.empty(); });
  if (stop_) return false;
  task = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void TaskPool::WorkerLoop() {
  win::WSADATA data;
  // Each worker pairs its own WSAStartup with the WSACleanup at exit.
  win::WSAStartup(0x0102, &data);
  std::function<void()> task;
  while (Pop(task)) {
    if (!started_.load()) break;
    task();
    task = nullptr;
  }
  win::WSACleanup();
}

}  // namespace ostrel
