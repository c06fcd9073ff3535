/*
 * Tests platform::internal::RetryOnEintr against a scripted host call, checking the final result,
 * errno and number of calls in each case. A call is repeated only while it returns -1 with EINTR.
 */
#include "platform/internal/eintr.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

// A host call that plays back results and errno values, one pair per call.
struct Scripted {
  std::vector<std::pair<int, int>> replies;  // result, errno
  std::size_t calls = 0;
  int operator()() {
    // Each call uses up the next pair, so a case must script at least as many replies as calls are
    // made.
    const auto [result, err] = replies[calls++];
    errno = err;
    return result;
  }
};

TEST(RetryOnEintr, RestartsOnlyInterruptedCalls) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> replies;
    int result;
    int err;
    // For example, two EINTR failures then 7 take 3 calls.
    std::size_t calls;
  } cases[] = {
      {"done at once", {{5, 0}}, 5, 0, 1},
      {"interrupted twice", {{-1, EINTR}, {-1, EINTR}, {7, 0}}, 7, 0, 3},
      {"another error ends it", {{-1, EINTR}, {-1, EIO}, {3, 0}}, -1, EIO, 2},
      {"zero is a result", {{0, EINTR}}, 0, EINTR, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted call{c.replies};
    const int result = platform::internal::RetryOnEintr([&] { return call(); });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(errno, c.err);
    EXPECT_EQ(call.calls, c.calls);
  }
}

}  // namespace
