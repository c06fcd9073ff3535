/*
 * Runs the host-facing client. InitSDK stores the active configuration, swapping in the debug app
 * key in debug mode, and starts the transport manager. The setters fill process-wide parameter
 * maps under a shared mutex. Report builds each event's parameter map on the caller's thread,
 * wraps it in an OstrelRequest whose constructor encodes the payload, and queues it with the
 * transport manager; Stop forwards to the transport manager.
 */
#include "ostrel_sdk/src/report/ostrel_client.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "ostrel_sdk/src/report/ensure_utf8.h"
#include "ostrel_sdk/src/report/key_settings.h"
#include "ostrel_sdk/src/report/ostrel_request.h"
#include "ostrel_sdk/src/report/utils/log/log_stream.h"
#include "ostrel_sdk/src/report/transport_mgr.h"
#include "ostrel_sdk/src/report/utils/seq_id_generator.h"
#include "platform/com.h"

namespace ostrel {
namespace {

// The process-wide parameters. The host sets them before reporting, but a report on
// another thread must never see a map half-written, so both sit behind one lock.
struct ClientState {
  std::shared_mutex lock;
  ParamMap common;
  VolatileParamMap volatile_params;
  // Atomic, so it is advanced outside the lock; each report takes the next value, starting at 0.
  std::atomic<std::int64_t> sequence{0};
};

ClientState& State() {
  static ClientState state;
  return state;
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void OstrelClient::InitSDK(const OstrelConfig& config) {
  // Constructs the shared parameter state now, before any report uses it.
  State();
  OstrelConfig active = config;
  // A copy is changed, so the caller's configuration keeps its own key; debug mode takes the key
  // from the key settings.
  if (active.debug) active.app_key = GetKeySettings().debug_app_key;
  SetActiveConfig(active);
  if (!config.debug) Ostrel::SetLogOff();
  TransportMgr::Instance().Start();
  OSTREL_LOG(1, "OstrelClient::InitSDK") << (std::string("sdk init debug:") + (config.debug ? "true" : "false") + ", db path:" + config.db_path);
}

void OstrelClient::set_common_params(const ParamMap& params) {
  std::string a3;
  {
    std::unique_lock<std::shared_mutex> guard(State().lock);
    MergeEventParams(State().common, params, true);
    // Common parameters always carry A3: if the host gave none, the generator's id is filled in,
    // while a host value is kept.
    if (State().common.count("A3") == 0) State().common["A3"] = VKMacID::CSeqIDGenerator::GetSeqID();
    a3 = State().common["A3"];
  }
  OSTREL_LOG(1, "OstrelClient::set_common_params") << ("Live Debug Device Id: " + a3);
}

void OstrelClient::set_volatile_params(const VolatileParamMap& params) {
  std::unique_lock<std::shared_mutex> guard(State().lock);
  // Assigning the stored map to itself is skipped.
  if (&params == &State().volatile_params) return;
  State().volatile_params = params;
}

void MergeEventParams(ParamMap& target, const ParamMap& source, bool convert) {
  // Keys already in target are overwritten, so source wins.
  for (const auto& [key, value] : source) target[key] = convert ? EnsureUtf8(value) : value;
}

std::string NewGuidText() {
  win::GUID guid{};
  // Returns an empty string when no GUID can be created.
  if (win::FAILED(win::CoCreateGuid(&guid))) return std::string();
  char text[40];
  // The 8-4-4-4-12 hexadecimal layout is 36 characters, which fit in 40 with the terminator.
  std::snprintf(text, sizeof(text), "%08lX-%04hX-%04hX-%02hhX%02hhX-%02hhX%02hhX%02hhX%02hhX%02hhX%02hhX",
                static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

ParamMap MakeEventParams(const std::string& code, const ParamMap& params, std::int64_t event_time) {
  ParamMap out;
  MergeEventParams(out, params, true);
  VolatileParamMap volatile_params;
  {
    std::shared_lock<std::shared_mutex> guard(State().lock);
    // Common values are merged unconverted because set_common_params already converted them; they
    // overwrite caller values with the same key.
    MergeEventParams(out, State().common, false);
    // The volatile map is copied under the lock so its functions can run after the lock is
    // released.
    volatile_params = State().volatile_params;
  }
  out["event_time"] = std::to_string(event_time);
  out["event_code"] = code;
  // fetch_add returns the previous value, so the first report gets "0".
  out["seq"] = std::to_string(State().sequence.fetch_add(1));
  out["log_version"] = "1.1.2.1";
  out["log_id"] = NewGuidText();
  out["report_count"] = std::string("0");  // a move: g++ 12 at -O2 misreads assign("0") as overlapping
  // Called outside the lock: a host function may itself take locks or report.
  for (const auto& [key, function] : volatile_params) {
    // Empty functions are skipped; results pass through EnsureUtf8 and overwrite any earlier key.
    if (function) out[key] = EnsureUtf8(function());
  }
  return out;
}

void OstrelClient::Report(const std::string& code, const ParamMap& params, std::int32_t priority) {
  // One timestamp serves both the event_time parameter and the request's event time.
  const std::int64_t t = NowMs();
  const ParamMap event_params = MakeEventParams(code, params, t);
  auto request = std::make_shared<OstrelRequest>(code, event_params);
  // An empty payload means all three encodings failed; the event is dropped without being queued.
  if (request->payload().empty()) {
    OSTREL_LOG(3, "OstrelClient::Report") << ("MakeOstrelRequest FAILED. event_code: " + code);
    return;
  }
  request->set_priority(priority);
  request->set_event_time(t);
  TransportMgr::Instance().AddRequest(std::move(request));
}

void OstrelClient::Stop() { TransportMgr::Instance().Stop(); }

}  // namespace ostrel
