#include "tests/support/run_tests.h"

#include <gtest/gtest.h>

namespace korvane::testing {

int RunTests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (RUN_ALL_TESTS() != 0) return 1;
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  // A skipped test has not passed; a failure anywhere (a global environment's end included)
  // has already returned above.
  if (run.skipped_test_count() > 0 && run.successful_test_count() == 0) return kSkippedExitCode;
  return 0;
}

}  // namespace korvane::testing
