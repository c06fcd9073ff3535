#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessel/log_verbose.h"

namespace {

TEST(LogVerbose, MessagesArriveWholeWhateverTheirLength) {
  std::vector<std::string> got;
  tessel::VerboseCallback sink = [&](const std::string& m) { got.push_back(m); };
  for (std::size_t n : {0u, 1u, 1022u, 1023u, 1024u, 1025u, 2047u, 2048u, 5000u}) {
    SCOPED_TRACE(n);
    got.clear();
    std::string text(n, 'm');
    tessel::LogVerbose(sink, "%s", text.c_str());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], text);
  }
  got.clear();
  tessel::LogVerbose(sink, "Slices total size(%lld) not qualified(%lld).\n", -1LL, 15728641LL);
  tessel::LogVerbose(sink, "curl_multi_fdset failed, code: %ld(%s).\n", 7L, "text");
  tessel::LogVerbose(sink, nullptr);
  tessel::LogVerbose(nullptr, "dropped %d\n", 1);
  EXPECT_EQ(got, (std::vector<std::string>{"Slices total size(-1) not qualified(15728641).\n",
                                           "curl_multi_fdset failed, code: 7(text).\n"}));
}

}  // namespace
