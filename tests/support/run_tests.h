// File: tests/support/run_tests.h
//
// How every test executable runs its tests and says what became of them. ctest counts a case
// as skipped only by its exit code (SKIP_RETURN_CODE, cmake/KorvaneHelpers.cmake), never by the
// words of its output, which a failing test may print too (a child's output shown in a
// failure, a log): a run whose tests all skipped exits with kSkippedExitCode, and any failure
// of the run wins over a skip. Executables without a main of their own (korvane_test without
// OWN_MAIN) link tests/support/test_main.cc, a main that calls RunTests; the others call it from
// theirs.
#pragma once

namespace korvane::testing {

// The exit code of a run that ran tests, all skipped, and failed nowhere.
inline constexpr int kSkippedExitCode = KORVANE_TEST_SKIPPED_EXIT_CODE;

// Initializes GoogleTest with the command line and runs the tests it selects: 0 when they
// passed (or some skipped and the others passed), kSkippedExitCode when every test that ran
// skipped, 1 on any failure.
int RunTests(int argc, char** argv);

}  // namespace korvane::testing
