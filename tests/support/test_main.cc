// The main of every test executable that has none of its own.
#include "tests/support/run_tests.h"

int main(int argc, char** argv) { return korvane::testing::RunTests(argc, argv); }
