// File: ostrel_sdk/src/report/ostrel_client.h
//
// OstrelClient: the reporting library's face to the host. Configure and start it
// (InitSDK), set the parameters every event carries, report events from any thread, stop
// it once before exit. Report builds the whole payload on the caller's thread and only
// queues it; uploads happen on the library's threads.
//
//   ostrel::OstrelConfig config;
//   config.app_key = "0123456789abcdef";
//   ostrel::OstrelClient::InitSDK(config);
//   ostrel::OstrelClient::set_common_params({{"channel_id", "2000"}});
//   ostrel::OstrelClient::Report("page_view", {{"page", "start"}}, 0);
//   ostrel::OstrelClient::Stop();
//
// The parameter maps and the configuration are kept behind locks, so a report on another
// thread never reads them half-written.
#pragma once

#include <cstdint>
#include <string>

#include "ostrel_sdk/src/report/ostrel_config.h"
#include "ostrel_sdk/src/wire/param_map.h"

namespace ostrel {

class OstrelClient {
 public:
  static void InitSDK(const OstrelConfig& config);
  static void set_common_params(const ParamMap& params);
  static void set_volatile_params(const VolatileParamMap& params);
  static void Report(const std::string& code, const ParamMap& params, std::int32_t priority);
  static void Stop();
};

// The event's parameter map: caller's, then common, then the six library keys, then the
// volatile values (each later step overwrites).
ParamMap MakeEventParams(const std::string& code, const ParamMap& params, std::int64_t event_time);
// Assigns every pair of source into target, each value through EnsureUtf8 when convert.
void MergeEventParams(ParamMap& target, const ParamMap& source, bool convert);
// A fresh GUID as 36 upper-case hexadecimal characters with dashes, or "" when none can be made.
std::string NewGuidText();

}  // namespace ostrel
