// File: ostrel_sdk/src/report/ostrel_request.h
//
// OstrelRequest: one event on its way to the collector: code, parameters, the framed payload
// built from them, the uploader that sends it, and the bookkeeping of the transport and the
// event store (row id, attempts, priority, event time). Always held through shared pointers.
//
// Threads: the payload and parameters are changed only by the thread that owns the request
// at that moment (the reporting thread while building, then the scheduler between attempts);
// Run executes on a pool worker and only raises the attempt count.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ostrel_sdk/src/report/ostrel_uploader.h"
#include "ostrel_sdk/src/wire/param_map.h"

namespace ostrel {

class OstrelRequest : public std::enable_shared_from_this<OstrelRequest> {
 public:
  // Chooses the uploader from the active configuration and builds the payload.
  OstrelRequest(const std::string& code, const ParamMap& params);
  OstrelRequest(const OstrelRequest&) = delete;
  OstrelRequest& operator=(const OstrelRequest&) = delete;

  // Up to three encodings; the payload is empty when all fail.
  void BuildPayload();
  // One send attempt; posts the outcome to the transport manager.
  void Run();
  // Whether a reply counts as success: everything but a decodable result of -1. Empty and
  // undecodable replies count as success, which the collector relies on.
  bool ParseResponse(const std::string& reply);

  std::int64_t row_id() const { return row_id_; }
  void set_row_id(std::int64_t id) { row_id_ = id; }
  std::int64_t event_time() const { return event_time_; }
  void set_event_time(std::int64_t t) { event_time_ = t; }
  std::uint32_t attempts() const { return attempts_.load(); }
  void set_attempts(std::uint32_t n) { attempts_.store(n); }
  std::int32_t priority() const { return priority_; }
  void set_priority(std::int32_t p) { priority_ = p; }
  const std::string& event_code() const { return code_; }
  const std::string& payload() const { return payload_; }
  const ParamMap& params() const { return params_; }
  ParamMap& mutable_params() { return params_; }
  // Why the last attempt failed ("" after a success), for tools and the debug log.
  std::string last_failure() const;

 private:
  void Fail(const char* why);

  std::int64_t row_id_ = 0;
  std::int64_t event_time_ = 0;
  std::atomic<std::uint32_t> attempts_{0};
  std::int32_t priority_ = 0;
  std::string code_;
  std::string payload_;
  ParamMap params_;
  std::string app_key_;
  std::shared_ptr<OstrelUploader> uploader_;
  mutable std::mutex failure_lock_;
  std::string last_failure_;
};

namespace utils {
void LogRequest(const std::string& tag, const std::shared_ptr<OstrelRequest>& request);
}  // namespace utils

}  // namespace ostrel
