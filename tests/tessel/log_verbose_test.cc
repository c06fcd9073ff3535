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

// A message of many megabytes (the slice table of a huge file is one) comes out whole and
// exact, with the conversions around it, and without one formatting pass per KiB of text.
TEST(LogVerbose, HugeMessageComesOutExact) {
  std::string text(24u << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('!' + i * 7919 % 90);
  std::vector<std::string> got;
  tessel::LogVerbose([&](const std::string& m) { got.push_back(m); }, "<%d> [%s] %lld~%s\r\n", 7, text.c_str(),
                     -10995116277760LL, "end");
  ASSERT_EQ(got.size(), 1u);
  const std::string want = "<7> [" + text + "] -10995116277760~end\r\n";
  EXPECT_EQ(got[0].size(), want.size());
  EXPECT_TRUE(got[0] == want);
}

}  // namespace
