#include "ostrel_sdk/src/report/transport_mgr.h"

#include "ostrel_sdk/src/report/key_settings.h"
#include "ostrel_sdk/src/report/ostrel_config.h"
#include "ostrel_sdk/src/report/utils/log/log_stream.h"
#include "ostrel_sdk/src/report/request_storage.h"
#include "ostrel_sdk/src/report/session_key.h"
#include "ostrel_sdk/src/report/task_pool.h"
#include "ostrel_sdk/src/report/transport_running.h"
#include "ostrel_sdk/src/report/untrusted_store.h"
#include "ostrel_sdk/src/report/wire_settings.h"
#include "platform/clock.h"

namespace ostrel {

TransportMgr& TransportMgr::Instance() {
  static TransportMgr manager;
  return manager;
}

TransportMgr::TransportMgr() {
  // Made first, so that they are destroyed after this object's destructor has stopped.
  TaskPool::Instance();
  ActiveConfig();
  TransportRunningFlag();
  GetWireSettings();
  GetSessionKey();
}

TransportMgr::~TransportMgr() { Stop(); }

bool TransportMgr::running() const { return TransportRunningFlag().load(); }

TransportMgr::Counters TransportMgr::counters() const {
  std::lock_guard<std::mutex> guard(counters_lock_);
  return counters_;
}

void TransportMgr::Start() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_lock_);
  if (running()) return;
  // A manager stopped earlier starts afresh.
  exit_ = false;
  stopped_ = false;
  ready_ = false;
  store_deadline_ms_ = 0;
  {
    std::lock_guard<std::mutex> guard(wake_lock_);
    drained_ = false;
    wake_ = false;
  }
  TransportRunningFlag().store(true);
  scheduler_ = std::thread([this] { ThreadProc(); });
  TaskPool::Instance().Stop();
  TaskPool::Instance().Start(TaskPool::PoolSize());
  // A store that waits on another process must not hold the host: reports made meanwhile
  // wait in the new-request list.
  std::unique_lock<std::mutex> guard(wake_lock_);
  wake_signal_.wait_for(guard, kReadyWait, [this] { return ready_.load(); });
}

void TransportMgr::Stop() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_lock_);
  if (stopped_ || !scheduler_.joinable()) {
    TransportRunningFlag().store(false);
    return;
  }
  TransportRunningFlag().store(false);
  const std::int32_t timeout_ms = ActiveConfig().stop_timeout_ms;
  {
    std::unique_lock<std::mutex> guard(wake_lock_);
    wake_ = true;
    wake_signal_.notify_all();
    wake_signal_.wait_for(guard, std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0),
                          [this] { return drained_; });
  }
  // The scheduler may be waiting for another process's lock or inside a statement that a
  // foreign schema made long: from here on the store gets a short while only.
  store_deadline_ms_ = internal::SteadyMs() + kStoreSettle.count();
  exit_ = true;
  {
    std::lock_guard<std::mutex> guard(wake_lock_);
    wake_ = true;
  }
  wake_signal_.notify_all();
  scheduler_.join();
  TaskPool::Instance().Stop();
  SettleAfterScheduler();
  stopped_ = true;
}

void TransportMgr::AddRequest(std::shared_ptr<OstrelRequest> request) {
  bool first = false;
  {
    std::lock_guard<std::mutex> guard(new_request_lock_);
    first = new_requests_.empty();
    new_requests_.push_back(std::move(request));
  }
  // One wake-up per batch: later reports of the same batch only append.
  if (first) Wake();
}

void TransportMgr::Post(std::function<void()> handler) {
  {
    std::lock_guard<std::mutex> guard(callback_lock_);
    callbacks_.push_back(std::move(handler));
  }
  Wake();
}

void TransportMgr::Wake() {
  // An outcome or a new event is picked up at once instead of after the rest of the 300 ms
  // sleep: with one pass per sleep, at most pool-size events would go out per 300 ms.
  {
    std::lock_guard<std::mutex> guard(wake_lock_);
    if (wake_) return;
    wake_ = true;
  }
  wake_signal_.notify_all();
}

void TransportMgr::RequestSucceed(const std::shared_ptr<OstrelRequest>& request) {
  Post([this, request] { HandleRequestSucceed(request); });
}

void TransportMgr::RequestFailed(const std::shared_ptr<OstrelRequest>& request) {
  Post([this, request] { HandleRequestFailed(request); });
}

void TransportMgr::RunRequest(const std::shared_ptr<OstrelRequest>& request) {
  TaskPool::Instance().Submit([request] { request->Run(); });
}

void TransportMgr::InitDB() {
  const OstrelConfig config = ActiveConfig();
  store_.reset();
  if (config.use_db) {
    auto store = std::make_shared<RequestStorage>(&store_deadline_ms_);
    const std::string key = config.debug ? GetKeySettings().debug_app_key : config.app_key;
    if (store->Init(config.db_path, key)) {
      store_ = std::move(store);
    } else {
      OSTREL_LOG(3, "TransportMgr::InitDB") << ("Storage init failed");
    }
  }
  has_store_ = store_ != nullptr;
  reload_started_ = false;
  std::lock_guard<std::mutex> guard(wake_lock_);
  ready_ = true;
  wake_signal_.notify_all();
}

void TransportMgr::RunHandlers() {
  std::vector<std::function<void()>> taken;
  {
    std::lock_guard<std::mutex> guard(callback_lock_);
    taken.swap(callbacks_);
  }
  for (auto& handler : taken) handler();
}

void TransportMgr::FlushNewRequests() {
  std::vector<std::shared_ptr<OstrelRequest>> taken;
  {
    std::lock_guard<std::mutex> guard(new_request_lock_);
    taken.swap(new_requests_);
  }
  for (auto& request : taken) {
    if (store_) {
      std::int64_t id = 0;
      const bool recorded = store_->RecordRequest(request, true, id);
      if (recorded) {
        request->set_row_id(id);
        std::lock_guard<std::mutex> guard(counters_lock_);
        ++counters_.recorded;
      }
      // A row written after SQLite rolled the pass's transaction back on its own is already
      // kept: writing it again when the commit fails would leave a second row.
      if (!recorded || store_->InBatch()) batch_.push_back(request);
    }
    send_list_.push_back(std::move(request));
  }
}

void TransportMgr::RecordAgain() {
  // The pass's transaction was rolled back: its new rows do not exist.
  for (auto& request : batch_) {
    std::int64_t id = 0;
    request->set_row_id(store_->RecordRequest(request, true, id) ? id : 0);
  }
}

void TransportMgr::PullPendingRequests() {
  if (!store_) return;
  const std::uint64_t now = win::GetTickCount64();
  if (!reload_started_) {
    reload_started_ = true;
    last_reload_ms_ = now;
    return;
  }
  if (now < last_reload_ms_ || (now - last_reload_ms_) / 1000 <= 4) return;
  last_reload_ms_ = now;
  const std::size_t room = static_cast<std::size_t>(TaskPool::PoolSize()) - in_flight_.size();
  if (in_flight_.size() >= static_cast<std::size_t>(TaskPool::PoolSize()) || send_list_.size() >= room) return;
  for (auto& request : store_->LoadPendingRequests()) send_list_.push_back(std::move(request));
}

void TransportMgr::Dispatch() {
  while (!send_list_.empty() && in_flight_.size() < static_cast<std::size_t>(TaskPool::PoolSize())) {
    std::shared_ptr<OstrelRequest> request = std::move(send_list_.front());
    send_list_.pop_front();
    in_flight_.push_back(request);
    RunRequest(request);
  }
}

void TransportMgr::RemoveInFlight(const std::shared_ptr<OstrelRequest>& request) {
  // By identity: without a store every row id is 0, and counting another request as done
  // would let more uploads run than the pool has workers.
  for (auto it = in_flight_.begin(); it != in_flight_.end(); ++it) {
    if (*it == request) {
      in_flight_.erase(it);
      return;
    }
  }
}

void TransportMgr::HandleRequestSucceed(const std::shared_ptr<OstrelRequest>& request) {
  if (store_) store_->DeleteRequest(request->row_id());
  RemoveInFlight(request);
  {
    std::lock_guard<std::mutex> guard(counters_lock_);
    ++counters_.delivered;
  }
  utils::LogRequest("Request_Succeed", request);
}

void TransportMgr::HandleRequestFailed(const std::shared_ptr<OstrelRequest>& request) {
  const std::uint32_t attempts = request->attempts();
  request->mutable_params()["report_count"] = std::to_string(attempts);
  request->BuildPayload();
  {
    std::lock_guard<std::mutex> guard(counters_lock_);
    ++counters_.failed_attempts;
    counters_.last_failure = request->last_failure();
    if (attempts >= 3 || settling_) ++counters_.parked;
  }
  if (attempts < 3 && !settling_) {
    if (store_) store_->UpdateRequest(request);
    // Traced before the resend: once it is queued, a worker may already be raising the count
    // for the next attempt.
    utils::LogRequest("Request_Failed", request);
    RunRequest(request);
  } else {
    // Also a failure that arrives after the scheduler ended is parked, not resent: no
    // worker is left to send it.
    RemoveInFlight(request);
    if (store_) store_->UpdateFailedRequest(request);
    utils::LogRequest("Request_Failed", request);
  }
}

void TransportMgr::ThreadProc() {
  InitDB();
  while (!exit_) {
    batch_.clear();
    const bool batch = store_ && store_->BeginBatch();
    RunHandlers();
    // Requests already in the send list were stored by an earlier, committed pass: they go
    // out now instead of after this pass's flush to disk. New ones wait for the commit, so
    // that no event is uploaded before its row exists.
    Dispatch();
    if (running()) FlushNewRequests();
    if (batch && !store_->CommitBatch()) RecordAgain();
    if (running()) PullPendingRequests();
    Dispatch();
    std::unique_lock<std::mutex> guard(wake_lock_);
    if (running()) {
      wake_signal_.wait_for(guard, kPassSleep, [this] { return wake_ || exit_.load(); });
      wake_ = false;
      continue;
    }
    guard.unlock();
    FlushNewRequests();
    guard.lock();
    if (send_list_.empty() && in_flight_.empty()) {
      drained_ = true;
      wake_signal_.notify_all();
      break;
    }
    // Stopping: wait for the next outcome rather than spin.
    wake_signal_.wait_for(guard, std::chrono::milliseconds(20), [this] { return wake_ || exit_.load(); });
    wake_ = false;
  }
  std::vector<std::shared_ptr<OstrelRequest>> late;
  {
    std::lock_guard<std::mutex> guard(new_request_lock_);
    late.swap(new_requests_);
  }
  for (auto& request : late) {
    if (!store_) continue;
    std::int64_t id = 0;
    if (store_->RecordRequest(request, false, id)) request->set_row_id(id);
  }
}

void TransportMgr::SettleAfterScheduler() {
  // The workers are joined: outcomes they posted after the scheduler's last pass are
  // settled here, so a delivered row is deleted instead of being sent again later.
  settling_ = true;
  RunHandlers();
  settling_ = false;
  // Rows whose upload never ran or never ended are given back to the store, parked, so
  // any later process sends them (not only the next first process of the key).
  const auto release = [this](const std::shared_ptr<OstrelRequest>& request) {
    if (store_ && request->row_id() != 0) store_->ReleaseRequest(request->row_id());
  };
  for (auto& request : send_list_) release(request);
  for (auto& request : in_flight_) release(request);
  send_list_.clear();
  in_flight_.clear();
  store_.reset();
  has_store_ = false;
}

}  // namespace ostrel
