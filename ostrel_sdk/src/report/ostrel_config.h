// File: ostrel_sdk/src/report/ostrel_config.h
//
// OstrelConfig: the host's configuration of the reporting library, and the library's active
// copy of it. The active configuration is read on every report and by the library's own
// threads while the host may apply a new one, so it is kept behind a lock and handed out
// as a copy.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace ostrel {

struct OstrelConfig {
  std::string app_key;
  std::int32_t upload_type = 1;  // 1 TCP; anything else the HTTP uploader, which never succeeds
  std::string extra_str1;
  std::string extra_str2;
  std::string extra_str3;
  bool debug = false;
  std::string db_path;  // folder of the event database; empty: the default folder
  bool use_db = true;
  std::int32_t stop_timeout_ms = 1000;
};

// Ordered map from key to a function giving the value now; each is called at every report.
using VolatileParamMap = std::map<std::string, std::function<std::string()>>;

// A copy of the active configuration (defaults until the host applies one).
OstrelConfig ActiveConfig();
void SetActiveConfig(const OstrelConfig& config);

}  // namespace ostrel
