// File: tests/support/wait_until.h
//
// The one way tests wait for something that happens elsewhere (another thread, a child
// process, a server, the window system): poll a condition until it holds or a limit passes.
//
//   ASSERT_TRUE(korvane::testing::WaitUntil([&] { return Rows().empty(); }, 20s));
//
// WaitUntil calls the condition at once and then every `interval` (sleeping in between) until
// it gives true or `limit` has passed since the call; past the limit the condition is asked
// once more. The result is the condition's last answer: true as soon as it held, false when it
// still did not hold at the limit. The limit only bounds a test that would otherwise hang; it
// is never the thing a test measures. The condition runs on the calling thread, so it may
// also do work each round (pump a window loop, move the machine's clock).
#pragma once

#include <chrono>
#include <functional>

namespace korvane::testing {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds interval = std::chrono::milliseconds(10));

}  // namespace korvane::testing
