// File: tessel/net_settings.h
//
// What every transfer of one download needs from the machine: the trusted CA certificates
// (system store plus the machine's extra CA file) and the hosts map as connect-to entries.
// Read once per download; applied to the probe and to every slice, with the peer and its
// host name always verified.
#pragma once

#include <curl/curl.h>

#include <string>

#include "platform/curl_handles.h"
#include "tessel/options.h"

namespace tessel {

class NetSettings {
 public:
  // Reads the machine's CA text and hosts map.
  NetSettings();
  ~NetSettings();
  NetSettings(const NetSettings&) = delete;
  NetSettings& operator=(const NetSettings&) = delete;

  // Sets peer and host verification, the CA text and the connect-to list on `curl`. A
  // refused option is logged with its code; `handle` names the handle in the text.
  void apply(CURL* curl, const VerboseCallback& log, const char* handle) const;

 private:
  std::string ca_pem_;
  platform::CurlSlist connect_to_;
};

}  // namespace tessel
