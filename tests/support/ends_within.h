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
//
// EndsWithinOrExit is for a call that, left running, still holds what the rest of the test
// or the next one would use (an installation holds the process's installer state): the test
// fails with the message and the process ends at once.
//
//   EndsWithinOrExit([install] { install->InstallMain(); }, 60s, "the installation never ended");
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

inline void EndsWithinOrExit(std::function<void()> work, std::chrono::milliseconds limit, const char* failure) {
  if (EndsWithin(std::move(work), limit)) return;
  ADD_FAILURE() << failure;
  std::fflush(stdout);
  std::_Exit(1);
}

}  // namespace korvane::testing
