// File: ostrel_sdk/src/report/transport_mgr.h
//
// TransportMgr: the upload scheduler. One scheduler thread records each new request in the
// event store, hands it to the worker pool, runs the outcomes the workers post back, resends
// a failed request at once up to three attempts, parks it after that, reloads parked rows
// when due (every 5 s of the monotonic clock, platform/clock.h), and at stop drains for at
// most the configured time-out. The store and the scheduler's lists are touched by the
// scheduler thread only; after it ended, by the stopping thread, which also settles what
// the workers finished late and gives unfinished rows back to the store.
//
// Waits are bounded: Start gives up waiting for the scheduler after kReadyWait; Stop takes
// at most the stop time-out, kStoreSettle, and the uploads' own time-outs (0.5 s while
// stopping). After the stop time-out the store's waits for a lock and its long statements
// end by kStoreSettle (untrusted_store.h), whatever the store holds: the rest of the
// scheduler's pass and the settling are short then.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ostrel_sdk/src/report/ostrel_request.h"

namespace ostrel {

class RequestStorage;

class TransportMgr {
 public:
  static constexpr std::chrono::milliseconds kPassSleep{300};
  static constexpr std::chrono::seconds kReadyWait{10};
  // The store's work that may still wait or run long after the stop time-out. Short statements
  // (a row written or given back) never meet it; only a wait for another process's lock or
  // a statement that a foreign schema made long does.
  static constexpr std::chrono::milliseconds kStoreSettle{500};

  // What happened to this process's requests since the manager was created.
  struct Counters {
    std::uint64_t recorded = 0;  // new requests written to the store
    std::uint64_t delivered = 0;
    std::uint64_t failed_attempts = 0;
    std::uint64_t parked = 0;
    std::string last_failure;  // why the last failed attempt failed
  };

  static TransportMgr& Instance();

  void Start();
  void Stop();
  // The new-request list; any thread.
  void AddRequest(std::shared_ptr<OstrelRequest> request);
  // Worker threads post outcomes here.
  void RequestSucceed(const std::shared_ptr<OstrelRequest>& request);
  void RequestFailed(const std::shared_ptr<OstrelRequest>& request);
  bool running() const;
  bool has_store() const { return has_store_.load(); }
  Counters counters() const;

  ~TransportMgr();

 protected:
  void RunRequest(const std::shared_ptr<OstrelRequest>& request);

 private:
  TransportMgr();
  void ThreadProc();
  void InitDB();
  void RunHandlers();
  void FlushNewRequests();
  void PullPendingRequests();
  void Dispatch();
  void RemoveInFlight(const std::shared_ptr<OstrelRequest>& request);
  void HandleRequestSucceed(const std::shared_ptr<OstrelRequest>& request);
  void HandleRequestFailed(const std::shared_ptr<OstrelRequest>& request);
  void Post(std::function<void()> handler);
  void Wake();
  void SettleAfterScheduler();
  void RecordAgain();

  std::mutex lifecycle_lock_;  // Start and Stop
  std::atomic<bool> ready_{false};
  std::atomic<bool> stopped_{false};
  std::atomic<bool> exit_{false};
  std::atomic<bool> has_store_{false};
  // internal::SteadyMs() after which the store's work ends at once; 0 until Stop sets it.
  std::atomic<std::int64_t> store_deadline_ms_{0};
  bool settling_ = false;  // set while the stopping thread settles late outcomes

  std::mutex wake_lock_;  // the drain event, the ready signal and the pass wake-up
  std::condition_variable wake_signal_;
  bool drained_ = false;
  bool wake_ = false;

  std::thread scheduler_;
  std::mutex callback_lock_;
  std::vector<std::function<void()>> callbacks_;
  std::mutex new_request_lock_;
  std::vector<std::shared_ptr<OstrelRequest>> new_requests_;

  // Scheduler thread only.
  std::deque<std::shared_ptr<OstrelRequest>> send_list_;
  std::list<std::shared_ptr<OstrelRequest>> in_flight_;
  std::shared_ptr<RequestStorage> store_;
  std::vector<std::shared_ptr<OstrelRequest>> batch_;  // recorded in the open transaction
  std::uint64_t last_reload_ms_ = 0;
  bool reload_started_ = false;

  mutable std::mutex counters_lock_;
  Counters counters_;
};

}  // namespace ostrel
