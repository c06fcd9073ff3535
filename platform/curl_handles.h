// File: platform/curl_handles.h
//
// The one owner of each kind of libcurl handle, for the HTTP layer and the downloader alike.
// Each frees its handle with the call libcurl pairs with its making; a null handle is fine.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace platform {

struct CurlEasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiCleanup>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;

// Appends one line; false (and the list as it was) when libcurl could not.
inline bool AppendLine(CurlSlist& list, const char* line) {
  curl_slist* next = curl_slist_append(list.get(), line);
  if (next == nullptr) return false;
  (void)list.release();  // `next` heads the same chain
  list.reset(next);
  return true;
}

}  // namespace platform
