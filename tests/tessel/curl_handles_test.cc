// The libcurl owners the downloader and the HTTP layer share.
#include "platform/curl_handles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Lines(const platform::CurlSlist& list) {
  std::vector<std::string> out;
  for (const curl_slist* at = list.get(); at != nullptr; at = at->next) out.emplace_back(at->data);
  return out;
}

TEST(CurlHandles, ListKeepsLinesInOrderAndOwnersFreeWhatTheyHold) {
  platform::CurlSlist list;
  EXPECT_EQ(list, nullptr);
  for (const char* line : {"Accept: */*", "X-Range: 0-", "Host:"}) {
    EXPECT_TRUE(platform::AppendLine(list, line));
  }
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"Accept: */*", "X-Range: 0-", "Host:"}));

  // Made, replaced and dropped: the sanitizer build reports any handle left behind.
  platform::CurlEasy easy(curl_easy_init());
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, list.get()), CURLE_OK);
  easy.reset(curl_easy_init());
  platform::CurlMulti multi(curl_multi_init());
  ASSERT_NE(multi, nullptr);
  platform::CurlEasy none;  // an empty owner frees nothing
  EXPECT_EQ(none.get(), nullptr);
}

}  // namespace
