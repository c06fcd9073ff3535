/*
 * Each request takes a snapshot of the active configuration at construction to choose its app key
 * and uploader, then encodes its payload. Run, on a worker, sends the payload to the collector
 * given by the wire settings, interprets the reply, and posts success or failure to the transport
 * manager through shared_from_this. The request must therefore already be owned by a shared_ptr.
 * last_failure_ has its own mutex so it can be read while an attempt runs.
 */
#include "ostrel_sdk/src/report/ostrel_request.h"

#include <cinttypes>
#include <cstdio>

#include "ostrel_sdk/src/report/http_uploader.h"
#include "ostrel_sdk/src/report/key_settings.h"
#include "ostrel_sdk/src/report/ostrel_config.h"
#include "ostrel_sdk/src/report/utils/log/log_stream.h"
#include "ostrel_sdk/src/report/socket_frame.h"
#include "ostrel_sdk/src/report/tcp_uploader.h"
#include "ostrel_sdk/src/report/transport_mgr.h"
#include "ostrel_sdk/src/report/upload_failure.h"
#include "ostrel_sdk/src/report/wire_settings.h"
#include "ostrel_sdk/src/report/event_package.h"
#include "ostrel_sdk/src/wire/owners.h"
#include "platform/winsock.h"

namespace ostrel {

OstrelRequest::OstrelRequest(const std::string& code, const ParamMap& params) : code_(code), params_(params) {
  const OstrelConfig config = ActiveConfig();
  // Same key choice as InitSDK: the debug key setting in debug mode, otherwise the configured key.
  app_key_ = config.debug ? GetKeySettings().debug_app_key : config.app_key;
  // upload_type 1 selects TCP; every other value selects the HTTP uploader.
  if (config.upload_type == 1) {
    uploader_ = std::make_shared<TcpUploader>();
  } else {
    uploader_ = std::make_shared<HttpUploader>();
  }
  BuildPayload();
}

void OstrelRequest::BuildPayload() {
  for (int i = 0; i < 3; ++i) {
    // Stops at the first successful encoding, which writes into payload_.
    if (EncodeEventPayload(code_, params_, app_key_, payload_)) return;
  }
  // Cleared so output left by a failed attempt is never taken for a payload.
  payload_.clear();
}

std::string OstrelRequest::last_failure() const {
  std::lock_guard<std::mutex> guard(failure_lock_);
  return last_failure_;
}

void OstrelRequest::Fail(const char* why) {
  {
    std::lock_guard<std::mutex> guard(failure_lock_);
    last_failure_ = why;
  }
  TransportMgr::Instance().RequestFailed(shared_from_this());
}

void OstrelRequest::Run() {
  // Counted before any check, so attempts without a payload are counted too.
  attempts_.fetch_add(1);
  const std::shared_ptr<OstrelRequest> self = shared_from_this();
  if (payload_.empty()) {
    utils::LogRequest("Run_Request: [valid]", self);
    Fail("the event could not be encoded");
    return;
  }
  utils::LogRequest("Run_Request", self);
  const WireSettings& wire = GetWireSettings();
  std::string reply;
  if (!uploader_->Upload(wire.collector_host, wire.collector_port, payload_, reply)) {
    // Read right after the failed upload, before other socket calls can replace the last error
    // code.
    const int code = win::WSAGetLastError();
    utils::LogRequest("DoRequest_Failed", self);
    Fail(UploadFailureText(code).c_str());
    return;
  }
  if (!ParseResponse(reply)) {
    Fail("the collector answered result -1");
    return;
  }
  {
    std::lock_guard<std::mutex> guard(failure_lock_);
    // Cleared on success so last_failure returns "".
    last_failure_.clear();
  }
  TransportMgr::Instance().RequestSucceed(self);
}

bool OstrelRequest::ParseResponse(const std::string& reply) {
  const std::shared_ptr<OstrelRequest> self = shared_from_this();
  if (reply.empty()) {
    utils::LogRequest("Reponse_Empty_As_Success", self);
    return true;
  }
  bool decoded = false;
  bool success = true;
  // A failure at either decoding stage leaves success true; only a decoded result of exactly -1
  // counts as failure.
  if (OwnedSocketResponsePackage response{DecodeSocketResponsePackage(reply.data(), reply.size())}) {
    if (OwnedResponsePackage result{DecodeResponseBody(response->body)}) {
      decoded = true;
      success = result->result != -1;
    }
  }
  if (!decoded) utils::LogRequest("Reponse_Parse_Failed_As_Success", self);
  return success;
}

namespace utils {

void LogRequest(const std::string& tag, const std::shared_ptr<OstrelRequest>& request) {
  // Returns early when logging is off, so the log text is never built.
  if (!Ostrel::LoggingOn() || request == nullptr) return;
  const ParamMap& params = request->params();
  const auto value = [&](const char* key) {
    const auto it = params.find(key);
    return it == params.end() ? std::string() : it->second;
  };
  char count[16];
  // The attempt count is formatted as an unsigned decimal.
  std::snprintf(count, sizeof(count), "%u", static_cast<unsigned>(request->attempts()));
  OSTREL_LOG(1, "utils::LogRequest") << (tag + ", event_code=" + request->event_code() + ", log_id=" + value("log_id") +
                        ", event_time=" + value("event_time") + ", report_count=" + count);
}

}  // namespace utils
}  // namespace ostrel
