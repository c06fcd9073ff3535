#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tessel/log_verbose.h"
#include "tessel/result.h"
#include "tessel/sync_event.h"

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

TEST(ResultNames, EveryValueHasItsName) {
  EXPECT_STREQ(tessel::ResultName(tessel::SUCCESSED), "SUCCESSED");
  EXPECT_STREQ(tessel::ResultName(tessel::ALREADY_DOWNLOADING), "ALREADY_DOWNLOADING");
  EXPECT_STREQ(tessel::ResultName(tessel::SLICE_DOWNLOAD_FAILED), "SLICE_DOWNLOAD_FAILED");
  EXPECT_STREQ(tessel::ResultName(tessel::NOT_CLEARLY_RESULT), "NOT_CLEARLY_RESULT");
  EXPECT_EQ(static_cast<int>(tessel::NOT_CLEARLY_RESULT), 33);
  EXPECT_EQ(static_cast<int>(tessel::FETCH_FILE_INFO_FAILED), 31);
  EXPECT_STREQ(tessel::ResultName(static_cast<tessel::Result>(34)), "UNKNOWN");
  EXPECT_STREQ(tessel::ResultName(static_cast<tessel::Result>(-1)), "UNKNOWN");
}

TEST(SyncEvent, StartsSetAndWakesWaiters) {
  tessel::SyncEvent event;
  EXPECT_TRUE(event.isSet());
  EXPECT_TRUE(event.wait(0));
  event.reset();
  EXPECT_FALSE(event.isSet());
  EXPECT_FALSE(event.wait(10));
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.set();
  });
  // Far longer than the setter needs: returns because of set(), with the flag true.
  EXPECT_TRUE(event.wait(60000));
  setter.join();
}

}  // namespace
