/*
 * Forwards the installer's events to the reporting client's static interface. Init starts the
 * client, then sets the static and volatile parameters sent with every later Report. Stop shuts
 * the client down. The singleton holds no state of its own.
 */
#include "installer/reporter.h"

#include "ostrel_sdk/src/report/utils/seq_id_generator.h"

Reporter& Reporter::Instance() {
  // A function-local static is constructed once, on the first call, and the language makes that
  // construction thread-safe.
  static Reporter reporter;
  return reporter;
}

void Reporter::Init(const ostrel::OstrelConfig& config, const ostrel::ParamMap& static_params,
                    const ostrel::VolatileParamMap& volatile_params) {
  // The client starts before its parameter sets are installed.
  ostrel::OstrelClient::InitSDK(config);
  ostrel::OstrelClient::set_common_params(static_params);
  ostrel::OstrelClient::set_volatile_params(volatile_params);
}

void Reporter::Report(const std::string& event_code, const ostrel::ParamMap& params) {
  ostrel::OstrelClient::Report(event_code, params, 0);
}

void Reporter::Stop() { ostrel::OstrelClient::Stop(); }

const std::string& Reporter::DeviceId() { return VKMacID::CSeqIDGenerator::GetSeqID(); }
