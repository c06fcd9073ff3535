// WaitUntil: the answer it gives and how often it asks.
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using korvane::testing::WaitUntil;
using namespace std::chrono_literals;

TEST(WaitUntilTest, ReturnsAsSoonAsTheConditionHoldsWithoutAskingAgain) {
  int asked = 0;
  EXPECT_TRUE(WaitUntil([&] { return ++asked == 3; }, 60s, 1ms));
  EXPECT_EQ(asked, 3);
  asked = 0;
  EXPECT_TRUE(WaitUntil([&] { return ++asked > 0; }, 0ms));
  EXPECT_EQ(asked, 1) << "a condition that holds at once is asked once, and nothing sleeps";
}

// The other thread acts only once the condition has said no, so the change can only be seen
// by asking again after it.
TEST(WaitUntilTest, SeesWhatAnotherThreadDoes) {
  std::atomic<int> asked{0};
  std::atomic<bool> set{false}, done{false};
  std::thread setter([&] {
    while (asked.load() == 0 && !done.load()) std::this_thread::yield();
    set = true;
  });
  const bool seen = WaitUntil(
      [&] {
        const bool now = set.load();  // read before counting: the first answer is no
        ++asked;
        return now;
      },
      60s);
  done = true;
  setter.join();
  EXPECT_TRUE(seen);
  EXPECT_GE(asked.load(), 2);
}

TEST(WaitUntilTest, AConditionThatNeverHoldsGivesFalseAfterAskingOnceMoreAtTheLimit) {
  int asked = 0;
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitUntil([&] { return ++asked < 0; }, 50ms, 5ms));
  EXPECT_GE(std::chrono::steady_clock::now() - began, 50ms) << "it gave up before the limit";
  EXPECT_GE(asked, 2);
  // The last question decides: a condition that holds only once the limit has passed.
  const auto limit_end = std::chrono::steady_clock::now() + 30ms;
  EXPECT_TRUE(WaitUntil([&] { return std::chrono::steady_clock::now() >= limit_end; }, 30ms, 100ms));
}

}  // namespace
