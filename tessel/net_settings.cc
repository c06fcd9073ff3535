/*
 * Reads one download's network settings once and sets them on each libcurl handle. The constructor
 * reads the machine's CA text and its connect-to entries, and reads the user's HTTP and HTTPS
 * proxies unless the caller named one. apply() then sets peer and host verification, the CA text,
 * the connect-to list and the proxy for the URL's scheme. A refused option is only logged, and the
 * remaining options are still set.
 */
#include "tessel/net_settings.h"

#include "platform/net_config.h"
#include "platform/text.h"
#include "tessel/log_verbose.h"

namespace tessel {

NetSettings::NetSettings(const std::string& caller_proxy)
    : ca_pem_(platform::TrustedCaPem()), caller_proxy_(!caller_proxy.empty()) {
  for (const std::string& entry : platform::ConnectToEntries()) {
    platform::AppendLine(connect_to_, entry.c_str());
  }
  if (!caller_proxy_) {
    http_proxy_ = platform::UserProxyUrl(false);
    https_proxy_ = platform::UserProxyUrl(true);
  }
}

NetSettings::~NetSettings() = default;

void NetSettings::apply(CURL* curl, const std::string& url, const VerboseCallback& log, const char* handle) const {
  CURLcode rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  if (rc != CURLE_OK) {
    LogVerbose(log, "curl_easy_setopt(%s, CURLOPT_SSL_VERIFYPEER, 1L) failed, return: %ld.\n", handle,
               static_cast<long>(rc));
  }
  rc = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc != CURLE_OK) {
    LogVerbose(log, "curl_easy_setopt(%s, CURLOPT_SSL_VERIFYHOST, 2L) failed, return: %ld.\n", handle,
               static_cast<long>(rc));
  }
  if (!ca_pem_.empty()) {
    // CURL_BLOB_COPY makes libcurl copy the bytes, so the handle does not depend on ca_pem_
    // afterwards.
    curl_blob blob{const_cast<char*>(ca_pem_.data()), ca_pem_.size(), CURL_BLOB_COPY};
    rc = curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
    if (rc != CURLE_OK) {
      LogVerbose(log, "curl_easy_setopt(%s, CURLOPT_CAINFO_BLOB, &blob) failed, return: %ld.\n", handle,
                 static_cast<long>(rc));
    }
  }
  if (connect_to_ != nullptr) {
    // libcurl keeps a pointer to this list rather than a copy, so these settings must outlive
    // every handle they were applied to.
    rc = curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to_.get());
    if (rc != CURLE_OK) {
      LogVerbose(log, "curl_easy_setopt(%s, CURLOPT_CONNECT_TO, connect_to) failed, return: %ld.\n", handle,
                 static_cast<long>(rc));
    }
  }
  if (!caller_proxy_) {
    // Set even when empty (direct): a handle without CURLOPT_PROXY would take the
    // environment's, whatever it names.
    const bool https = platform::AsciiStartsWithNoCase(url, "https://");
    rc = curl_easy_setopt(curl, CURLOPT_PROXY, (https ? https_proxy_ : http_proxy_).c_str());
    if (rc != CURLE_OK) {
      LogVerbose(log, "curl_easy_setopt(%s, CURLOPT_PROXY, proxy) failed, return: %ld.\n", handle,
                 static_cast<long>(rc));
    }
  }
}

}  // namespace tessel
