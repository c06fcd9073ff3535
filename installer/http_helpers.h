// File: installer/http_helpers.h
//
// The installer's two kinds of HTTP traffic, each through its own HttpClient
// (installer/http_client.h) that is gone when the call returns:
// - HttpPost: a JSON request to the update service, with the headers the service expects
//   ("Content-Length", "Content-Type" - empty when the content type is - and
//   "Ual-Access-Businessid: pc_qzv"); the reply comes back as UTF-8 whatever its charset. A
//   reply longer than HttpClient::kMaxMemoryBody (16 MiB) fails the request (error 8).
// - HttpDownloadFile: one file by GET, written to the target as it arrives, with progress.
//
// Both block the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct HttpResult {
  bool ok = false;          // the request completed (and, for a download, the file was written)
  std::int32_t status = 0;  // HTTP status; set only when the request completed
  std::int32_t error = 0;   // HttpClient::LastError after the request, in every case
  std::string body;         // HttpPost only: the reply as UTF-8
};

HttpResult HttpPost(std::string_view url, std::string_view body, std::string_view content_type);

// The body is written whatever the status (an error page too); an empty body writes nothing
// and is not ok, and so is a body cut short or a file that cannot take it.
HttpResult HttpDownloadFile(const std::u16string& url, const std::u16string& path,
                            const std::function<void(double)>& progress);
