#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tessel/sync_event.h"

namespace {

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
