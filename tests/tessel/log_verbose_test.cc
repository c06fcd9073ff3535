#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tessel/log_verbose.h"

namespace {

// For a death test's child: ends it with exit code 4 and `kTooSlow` on stderr once `seconds`
// have passed, so that a run that would take hours fails as that, well before the test's
// own time-out.
constexpr char kTooSlow[] = "the message was not out in time: formatted once per KiB?\n";
void EndAfter(unsigned seconds) {
  ::signal(SIGALRM, [](int) {
    ssize_t ignored = ::write(2, kTooSlow, sizeof kTooSlow - 1);
    (void)ignored;
    ::_exit(4);
  });
  ::alarm(seconds);
}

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
// exact, with the conversions around it, and without one formatting pass per KiB of text:
// that would take hours, so it is formatted in a child with a bound of its own.
TEST(LogVerbose, HugeMessageComesOutExact) {
  std::string text(24u << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('!' + i * 7919 % 90);
  const std::string want = "<7> [" + text + "] -10995116277760~end\r\n";
  EXPECT_EXIT(
      {
        EndAfter(60);
        std::vector<std::string> got;
        tessel::LogVerbose([&](const std::string& m) { got.push_back(m); }, "<%d> [%s] %lld~%s\r\n", 7,
                           text.c_str(), -10995116277760LL, "end");
        if (got.size() != 1) {
          std::fprintf(stderr, "%zu messages\n", got.size());
          std::_Exit(2);
        }
        if (got[0] != want) {
          std::fprintf(stderr, "a message of %zu bytes, not the %zu expected, or other bytes\n", got[0].size(),
                       want.size());
          std::_Exit(3);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
