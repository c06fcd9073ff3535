// File: tests/support/ends_within.h
//
// For a call that a fault would make endless (a read of a pipe nobody writes, of a device
// that has no end): runs it on a thread of its own and waits for it, up to a limit that only
// bounds the test. True when it ended. When it did not, the thread is left running (a thread
// stuck in a read cannot be stopped), so the work must own everything it uses (captured by
// value or through a shared_ptr); the test fails and its process ends soon after, taking the
// thread with it.
//
//   auto digest = std::make_shared<std::string>();
//   EXPECT_TRUE(EndsWithin([=] { *digest = sysutil::FileMd5Hex(path); }, 60s)) << "never ended";
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "tests/support/wait_until.h"

namespace korvane::testing {

inline bool EndsWithin(std::function<void()> work, std::chrono::milliseconds limit) {
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([work = std::move(work), ended] {
    work();
    ended->store(true);
  });
  if (WaitUntil([&] { return ended->load(); }, limit)) {
    worker.join();
    return true;
  }
  worker.detach();
  return false;
}

}  // namespace korvane::testing
