// File: tessel/net_settings.h
//
// What every transfer of one download needs from the machine: the trusted CA certificates
// (system store plus the machine's extra CA file), the hosts map as connect-to entries, and
// the proxy. Read once per download; applied to the probe and to every slice, with the peer
// and its host name always verified.
//
// The proxy is the caller's (Options::proxy), else the user's proxy variables' as WinHTTP
// takes them (platform/net_config.h: an HTTP proxy at a host and port; a SOCKS proxy or a
// socket path is not taken, and the transfer goes direct). It is always set on the handle,
// so libcurl never picks one from the environment on its own; no_proxy still applies.
#pragma once

#include <curl/curl.h>

#include <string>

#include "platform/curl_handles.h"
#include "tessel/options.h"

namespace tessel {

class NetSettings {
 public:
  // Reads the machine's CA text and hosts map, and the user's proxies unless the caller gave
  // one (`caller_proxy` not empty).
  explicit NetSettings(const std::string& caller_proxy = {});
  ~NetSettings();
  NetSettings(const NetSettings&) = delete;
  NetSettings& operator=(const NetSettings&) = delete;

  // Sets peer and host verification, the CA text, the connect-to list and, unless the caller
  // sets its own, the proxy for `url`'s scheme on `curl`. A refused option is logged with its
  // code; `handle` names the handle in the text.
  void apply(CURL* curl, const std::string& url, const VerboseCallback& log, const char* handle) const;

 private:
  std::string ca_pem_;
  platform::CurlSlist connect_to_;
  bool caller_proxy_ = false;
  std::string http_proxy_;   // for http URLs; "" for direct
  std::string https_proxy_;  // for https URLs
};

}  // namespace tessel
